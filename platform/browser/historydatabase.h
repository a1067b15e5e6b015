#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

struct sqlite3;

// One connection to a browser's history file, closed with the object. Every failure throws WorkError: a lock
// held by another process is ErrorNumber::BrowserRunning, a reading called off through `cancel` (see
// stopWhen) ErrorNumber::Cancelled, anything else ErrorNumber::BadBrowserFile, with the file's name in the detail.
class HistoryDatabase {
public:
    // Immutable: read-only, taking no lock and making no journal, log or shared-memory file beside the file; what
    // the file holds must then not change while the connection reads it (see readInPlace).
    // LockFree: read-only through the lock-free VFS (see sqlitevfs.h), the file's write-ahead log read where it lies
    // into an index in the connection's memory; no lock is taken and nothing is made, written or removed beside
    // the file (see readBesideLog).
    // PrivateCopy: read-write for a private copy, which SQLite may roll back or read with its log, never syncing
    // and never copying the log into the file at close.
    enum class Mode { ReadOnly, ReadWrite, Immutable, LockFree, PrivateCopy };

    // `shownPath` is the file the user knows, named in error details (the original of a private copy).
    HistoryDatabase(const QString& path, Mode mode, const QString& shownPath);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    sqlite3* handle() const { return m_db; }
    const QString& shownPath() const { return m_shownPath; }

    // From now on every statement looks at `cancel` every few thousand steps and stops with
    // WorkError(Cancelled) once it is true. `cancel` must outlive the connection.
    void stopWhen(const std::atomic<bool>& cancel);

    void exec(const char* sql);
    bool hasTable(const QString& name);
    QStringList columns(const QString& table);

    // Throws the WorkError that an SQLite result code `rc` of the step `doing` stands for.
    [[noreturn]] void fail(int rc, const char* doing) const;

private:
    sqlite3* m_db = nullptr;
    QString m_shownPath;
    const std::atomic<bool>* m_cancel = nullptr;
};

// Throws WorkError(Cancelled) when `cancel` is given and true.
void throwIfCancelled(const std::atomic<bool>* cancel);
