#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

// One connection to a browser's history file, closed with the object. Every failure throws WorkError: a lock
// held by another process is ErrorNumber::BrowserRunning, anything else ErrorNumber::BadBrowserFile, with the
// file's name in the detail.
class HistoryDatabase {
public:
    enum class Mode { ReadOnly, ReadWrite };

    // `shownPath` is the file the user knows, named in error details (the original of a private copy).
    HistoryDatabase(const QString& path, Mode mode, const QString& shownPath);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    sqlite3* handle() const { return m_db; }
    const QString& shownPath() const { return m_shownPath; }

    void exec(const char* sql);
    bool hasTable(const QString& name);
    QStringList columns(const QString& table);

    // Throws the WorkError that an SQLite result code `rc` of the step `doing` stands for.
    [[noreturn]] void fail(int rc, const char* doing) const;

private:
    sqlite3* m_db = nullptr;
    QString m_shownPath;
};
