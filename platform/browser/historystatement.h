#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class HistoryDatabase;
struct sqlite3_stmt;

// One prepared statement on a HistoryDatabase, finalised with the object. Failures throw as the database does.
class HistoryStatement {
public:
    HistoryStatement(HistoryDatabase& db, const char* sql);
    ~HistoryStatement();
    HistoryStatement(const HistoryStatement&) = delete;
    HistoryStatement& operator=(const HistoryStatement&) = delete;

    HistoryStatement& bind(int index, const QString& text);
    HistoryStatement& bind(int index, std::int64_t value);
    HistoryStatement& bindNull(int index);

    // True while a row is there to read; false at the end.
    bool step();
    // Runs the statement to its end, for statements that return no rows.
    void run();
    void reset();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    // The column's UTF-8 bytes as SQLite holds them, valid until the next step.
    QByteArrayView utf8(int column) const;

private:
    HistoryDatabase& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};
