/*
 * Implements the two test homes of the ledger. FileHome works on the SQLite work database of a
 * temporary data folder, mostly through the monthtables helpers. ServerHome works on a schema of
 * its own on the shared PostgreSQL test server and builds its SQL by hand. Each home owns a
 * TestEnvironment, and its folder is what dataFolder reports. Both rows() implementations walk the
 * twelve month tables in month order and skip any that cannot be read, so a home without month
 * tables yields no rows.
 */
#include "ledgerhomes.h"

#include "fileledger.h"
#include "monthtables.h"
#include "pgserver.h"
#include "serverledger.h"
#include "settingsfile.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

class FileHome : public LedgerHome {
public:
    // The empty work database is installed before any ledger or fixture call touches the folder.
    FileHome() { m_env.installEmptyWorkDb(); }
    std::unique_ptr<Ledger> open(const QString& computer, int timeoutMs) const override {
        return std::make_unique<FileLedger>(m_env.dir.path(), computer, timeoutMs);
    }
    void addRow(const QString& table, const QString& date, const DayCounts& counts) const override {
        monthtables::addRow(m_env.dir.path(), table, date, counts);
    }
    std::vector<RawRow> rows() const override {
        std::vector<RawRow> all;
        for (int month = 1; month <= 12; ++month) {
            const QString table = QStringLiteral("%1月数据").arg(month);
            // rowCount gives -1 for a missing table, so that month is skipped. A table that exists
            // but lacks the ledger's columns still reaches rawRows, which yields nothing for it.
            if (monthtables::rowCount(m_env.dir.path(), table) < 0)
                continue;
            for (const RawRow& row : monthtables::rawRows(m_env.dir.path(), table))
                all.push_back(row);
        }
        return all;
    }
    void emptyValue(const QString& table, const QString& date, DayColumn column) const override {
        monthtables::emptyValue(m_env.dir.path(), table, date, column);
    }
    void renameColumn(const QString& table, DayColumn column, const QString& newName) const override {
        monthtables::renameColumn(m_env.dir.path(), table, column, newName);
    }
    QString dataFolder() const override { return m_env.dir.path(); }
    void execute(const QString& sql) const override { execSql(m_env.path(QStringLiteral("WorkDB.asa")), sql); }
    QString layoutVersion() const override {
        sqlite3* db = nullptr;
        QString version;
        // The file is opened read-only. When the file, the layout table or the version row is
        // missing, version stays empty.
        if (sqlite3_open_v2(m_env.path(QStringLiteral("WorkDB.asa")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM ledger_layout WHERE name = 'version'", -1, &st, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                version = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            // sqlite3_finalize and sqlite3_close accept null handles, so both run on every path,
            // including a failed open or prepare.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return version;
    }

private:
    TestEnvironment m_env;
};

// Quotes an identifier for PostgreSQL by doubling embedded double quotes, so a"b becomes "a""b".
QString quoted(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

class ServerHome : public LedgerHome {
public:
    explicit ServerHome(PgServer& server) : m_server(server) {
        // Counts the homes made in this process. Together with the process id it gives each schema
        // its own name, for example home_4242_3 for the third home of process 4242, so homes and
        // test programs sharing one server never collide.
        static int made = 0;
        m_schema = QStringLiteral("home_%1_%2").arg(::getpid()).arg(++made);
        // Failures to write the settings are reported as test failures but do not stop
        // construction.
        SettingsFile settings;
        settings.setPath(m_env.path(QStringLiteral("qdsetup.ini")));
        EXPECT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), server.connection()));
        EXPECT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), m_schema));
        // The schema must exist before addRow or a ledger makes tables in it. A failed CREATE
        // shows up as a test failure from exec.
        exec(QStringLiteral("CREATE SCHEMA ") + quoted(m_schema));
    }
    std::unique_ptr<Ledger> open(const QString& computer, int timeoutMs) const override {
        return std::make_unique<ServerLedger>(m_server.connection(), m_schema, computer, timeoutMs);
    }
    void addRow(const QString& table, const QString& date, const DayCounts& counts) const override {
        // The date column is varchar(20) PRIMARY KEY and each count column is an integer
        // defaulting to 0. Because of the key, inserting a date that already has a row fails in
        // exec, unlike on the file.
        QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table_(table) + QStringLiteral(" (") +
                         quoted(Ledger::columnNames().at(0)) + QStringLiteral(" varchar(20) PRIMARY KEY");
        for (int c = 0; c < DayColumnCount; ++c)
            create += QStringLiteral(", ") + quoted(Ledger::columnName(static_cast<DayColumn>(c))) +
                      QStringLiteral(" integer DEFAULT 0");
        exec(create + QLatin1Char(')'));
        // The date goes in quoted as given, without escaping, followed by one number per count.
        // The VALUES list relies on the table's column order matching counts.values.
        QStringList values{QLatin1Char('\'') + date + QLatin1Char('\'')};
        for (const std::int32_t value : counts.values)
            values << QString::number(value);
        exec(QStringLiteral("INSERT INTO ") + table_(table) + QStringLiteral(" VALUES (") +
             values.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    std::vector<RawRow> rows() const override {
        std::vector<RawRow> all;
        // One connection serves all twelve month queries and is finished after the loop.
        PGconn* conn = connect();
        for (int month = 1; month <= 12; ++month) {
            const QString table = QStringLiteral("%1月数据").arg(month);
            QStringList columns;
            for (const QString& name : Ledger::columnNames())
                columns << quoted(name);
            // ORDER BY ctid returns rows by physical position. An UPDATE such as emptyValue gives
            // a row a new ctid, so its place in the order can change.
            const QByteArray sql = (QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) +
                                    QStringLiteral(" FROM ") + table_(table) + QStringLiteral(" ORDER BY ctid"))
                                       .toUtf8();
            PGresult* result = PQexec(conn, sql.constData());
            // A missing table or column makes the query fail. That month then adds no rows, and
            // the test does not fail.
            if (PQresultStatus(result) == PGRES_TUPLES_OK) {
                for (int r = 0; r < PQntuples(result); ++r) {
                    // Result column 0 is the date, and count c is result column c + 1. A NULL sets
                    // bit c of empty and leaves the count at its default; any other value is
                    // parsed with atoi.
                    RawRow row{table, QString::fromUtf8(PQgetvalue(result, r, 0)), {}, {}};
                    for (int c = 0; c < DayColumnCount; ++c) {
                        if (PQgetisnull(result, r, c + 1))
                            row.empty.set(static_cast<std::size_t>(c));
                        else
                            row.counts.values[static_cast<std::size_t>(c)] = atoi(PQgetvalue(result, r, c + 1));
                    }
                    all.push_back(row);
                }
            }
            PQclear(result);
        }
        PQfinish(conn);
        return all;
    }
    void emptyValue(const QString& table, const QString& date, DayColumn column) const override {
        exec(QStringLiteral("UPDATE ") + table_(table) + QStringLiteral(" SET ") + quoted(Ledger::columnName(column)) +
             QStringLiteral(" = NULL WHERE ") + quoted(Ledger::columnNames().at(0)) + QStringLiteral(" = '") + date +
             QLatin1Char('\''));
    }
    void renameColumn(const QString& table, DayColumn column, const QString& newName) const override {
        exec(QStringLiteral("ALTER TABLE ") + table_(table) + QStringLiteral(" RENAME COLUMN ") +
             quoted(Ledger::columnName(column)) + QStringLiteral(" TO ") + quoted(newName));
    }
    QString dataFolder() const override { return m_env.dir.path(); }
    void execute(const QString& sql) const override {
        // Both statements go in one PQexec call, so unqualified names in sql resolve in this
        // home's schema. exec expects PGRES_COMMAND_OK for the last result, so sql should be a
        // command rather than a query.
        exec(QStringLiteral("SET search_path TO ") + quoted(m_schema) + QStringLiteral("; ") + sql);
    }
    QString layoutVersion() const override {
        // The name is qualified with the quoted schema. An empty list (no table, no row, or a
        // failed query) gives an empty QString through value(0).
        return m_server
            .values(QStringLiteral("SELECT value FROM %1.ledger_layout WHERE name = 'version'").arg(quoted(m_schema)))
            .value(0);
    }

private:
    // Gives the quoted schema and the quoted table name joined by a dot, for example
    // "home_1_1"."t" for table t.
    QString table_(const QString& table) const { return quoted(m_schema) + QLatin1Char('.') + quoted(table); }
    PGconn* connect() const {
        PGconn* conn = PQconnectdb(m_server.connection().toUtf8().constData());
        // A failed connection is recorded as a test failure, but the handle is still returned, so
        // the caller's queries fail too.
        EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        return conn;
    }
    // Each statement gets a fresh connection, so it runs in its own session and commits on its
    // own.
    void exec(const QString& sql) const {
        PGconn* conn = connect();
        PGresult* result = PQexec(conn, sql.toUtf8().constData());
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn) << sql.toStdString();
        PQclear(result);
        PQfinish(conn);
    }

    PgServer& m_server;
    TestEnvironment m_env;
    QString m_schema;
};

} // namespace

std::unique_ptr<LedgerHome> fileHome() {
    return std::make_unique<FileHome>();
}

std::unique_ptr<LedgerHome> serverHome() {
    PgServer* server = PgServer::shared();
    // A null server means shared setup failed; PgServer::whyNot gives the reason.
    if (!server)
        return nullptr;
    // An earlier test may have pointed PGPASSFILE at the wrong password or stopped the server.
    // Both are undone here before the home connects.
    server->useRightPassword();
    if (!server->running() && !server->start())
        return nullptr;
    return std::make_unique<ServerHome>(*server);
}
