#pragma once

#include <QString>

#include <memory>

struct sqlite3;

// The path of the work database in a program directory, and the two connection strings the programs open it
// with: the schema one for creating month tables, the row one for every row read and write.
QString workDbPath(const QString& programDir);
QString schemaConnectionString(const QString& programDir);
QString rowConnectionString(const QString& programDir);

// One open connection to the work database. It opens an existing file only: a missing file, or one that is not
// a database, fails with ErrorNumber::CannotOpen. Changes that a row set made but did not store with Update are
// rolled back when the connection goes.
class WorkConnection {
public:
    explicit WorkConnection(const QString& connectionString);
    ~WorkConnection();
    WorkConnection(const WorkConnection&) = delete;
    WorkConnection& operator=(const WorkConnection&) = delete;

    // Runs a statement that returns no rows; a refused statement (a table that exists already) fails with
    // ErrorNumber::StatementRefused.
    void Execute(const QString& statement);

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }

    // The write lock that keeps a look-up and the change or addition that follows it together, so that two
    // programs never both add the same day. Taken by the first row set opened, given up by Update.
    void beginWrite();
    void commit();
    bool inWrite() const { return m_inWrite; }

    // How long to wait for the other program's write lock before giving up, in milliseconds.
    static constexpr int BusyTimeoutMs = 15000;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_inWrite = false;
};

// A new connection for row reads and writes on the work database of a program directory.
std::unique_ptr<WorkConnection> OpenWorkDb(const QString& programDir);

// Throws the WorkError that an SQLite result code stands for; `what` names the step for the log detail.
[[noreturn]] void throwSqliteError(sqlite3* db, int code, const char* what);
