#pragma once

#include <QString>

#include <memory>
#include <string>

struct sqlite3;

// The path of the work database in a program directory, and the two connection strings the programs open it
// with: the schema one for creating month tables, the row one for every row read and write.
QString workDbPath(const QString& programDir);
QString schemaConnectionString(const QString& programDir);
QString rowConnectionString(const QString& programDir);

// One open connection to the work database. It opens an existing file only: a missing file fails with
// ErrorNumber::CannotOpen, one that is not a database or is damaged with ErrorNumber::DatabaseDamaged. A file that can
// be read but not written opens; the first change then fails with ErrorNumber::NotWritable. The file is never opened
// through a symbolic link (ErrorNumber::DatabaseIsLink); links in the path of its folder are followed. The
// connection is defensive and trusts nothing in the file's schema: a view or trigger found there calls no function
// of the program, and no statement can write the schema table by hand.
class WorkConnection {
public:
    explicit WorkConnection(const QString& connectionString, int busyTimeoutMs = DefaultBusyTimeoutMs);
    ~WorkConnection();
    WorkConnection(const WorkConnection&) = delete;
    WorkConnection& operator=(const WorkConnection&) = delete;

    // Runs a statement that returns no rows; a refused statement (a table that exists already) fails with
    // ErrorNumber::StatementRefused.
    void execute(const QString& statement);

    sqlite3* handle() const { return m_db; }
    const QString& path() const { return m_path; }
    bool inTransaction() const { return m_inTransaction; }

    // How long to wait for the other program's lock before giving up with ErrorNumber::Timeout, in
    // milliseconds. Both programs hold it only for a few statements.
    static constexpr int DefaultBusyTimeoutMs = 5000;

private:
    friend class WorkTransaction;
    friend class WorkSnapshot;
    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_inTransaction = false;
};

// One write transaction: BEGIN IMMEDIATE when made, so that a look-up and the change that follows it cannot
// interleave with the other program's; COMMIT by commit(); rolled back when it goes without a commit. Nothing
// else on the connection begins or ends a transaction.
class WorkTransaction {
public:
    explicit WorkTransaction(WorkConnection& connection);
    ~WorkTransaction();
    WorkTransaction(const WorkTransaction&) = delete;
    WorkTransaction& operator=(const WorkTransaction&) = delete;

    void commit();

private:
    WorkConnection& m_connection;
    bool m_open = false;
};

// One read transaction: the statements run while it lives see one state of the file, whatever the other program
// commits meanwhile. It takes no write lock and changes nothing.
class WorkSnapshot {
public:
    explicit WorkSnapshot(WorkConnection& connection);
    ~WorkSnapshot();
    WorkSnapshot(const WorkSnapshot&) = delete;
    WorkSnapshot& operator=(const WorkSnapshot&) = delete;

private:
    WorkConnection& m_connection;
};

// A new connection for row reads and writes on the work database of a program directory.
std::unique_ptr<WorkConnection> openWorkDb(const QString& programDir,
                                           int busyTimeoutMs = WorkConnection::DefaultBusyTimeoutMs);

// Throws the WorkError that an SQLite result code stands for; `what` names the step for the log detail.
[[noreturn]] void throwSqliteError(sqlite3* db, int code, const char* what);
[[noreturn]] void throwSqliteCode(int code, const std::string& detail);
