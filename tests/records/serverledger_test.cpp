// The ledger on a PostgreSQL server, against a throwaway server the tests start themselves: one schema per
// administrator made when missing, a wrong password refused, and a server that is down answered within seconds.
// What it shares with the file is checked by the ledger's own tests on both.
#include "ledger.h"
#include "pgserver.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "workerror.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

namespace {

const QString March = QStringLiteral("3月数据");
const QDate Fifth(2008, 3, 5);

// A program directory whose settings name the test server and a schema of its own.
struct ServerFolder {
    explicit ServerFolder(const QString& schema) : configured(configure(env, schema)) {}
    static bool configure(const TestEnvironment& env, const QString& schema) {
        SettingsFile settings;
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        return settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"),
                              PgServer::shared()->connection()) &&
               settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema);
    }
    TestEnvironment env;
    bool configured;
    std::unique_ptr<Ledger> ledger = openLedger(env.dir.path());
};

QString uniqueSchema(const char* name) {
    static int made = 0;
    return QStringLiteral("%1_%2_%3").arg(QString::fromLatin1(name)).arg(::getpid()).arg(++made);
}

class ServerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = PgServer::shared();
        if (!server)
            GTEST_SKIP() << PgServer::whyNot().toStdString();
        server->useRightPassword();
        if (!server->running()) {
            ASSERT_TRUE(server->start());
        }
    }
    void TearDown() override {
        if (server && !server->running())
            server->start();
    }
    PgServer* server = nullptr;
};

TEST_F(ServerStoreTest, EachAdministratorsSchemaIsMadeWhenMissingAndKeptApart) {
    const QString li = uniqueSchema("li");
    ServerFolder home(li);
    ServerFolder office(li);
    ServerFolder other(uniqueSchema("wang"));
    for (ServerFolder* f : {&home, &other}) {
        f->ledger->changeDay(
            Fifth, [f, &other](const DayState&) { return DayChange().add(DayColumn::Reports, f == &other ? 9 : 4); });
    }
    // The office computer of the same administrator sees the home computer's day; the other administrator's is
    // their own.
    EXPECT_EQ(office.ledger->readDay(Fifth)->counts[DayColumn::Reports], 4);
    EXPECT_EQ(other.ledger->readDay(Fifth)->counts[DayColumn::Reports], 9);

    PGconn* conn = PQconnectdb(server->connection().toUtf8().constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    const QByteArray name = li.toUtf8();
    const char* values[] = {name.constData()};
    PGresult* tables = PQexecParams(conn,
                                    "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 "
                                    "ORDER BY table_name",
                                    1, nullptr, values, nullptr, nullptr, 0);
    ASSERT_EQ(PQresultStatus(tables), PGRES_TUPLES_OK);
    ASSERT_EQ(PQntuples(tables), 1);
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(tables, 0, 0)), March);
    PQclear(tables);
    PQfinish(conn);
}

TEST_F(ServerStoreTest, AWrongPasswordIsRefusedAndADeadServerAnsweredWithinSeconds) {
    ServerFolder folder(uniqueSchema("login"));
    folder.ledger->changeDay(Fifth, [](const DayState&) { return DayChange(); });

    // A program started with a wrong password in its password file is refused at its first call.
    server->useWrongPassword();
    EXPECT_EQ(errorOf([&] { openLedger(folder.env.dir.path())->readDay(Fifth); }), ErrorNumber::ServerLoginRefused);
    server->useRightPassword();
    // A password written into the settings is refused before anything is sent, even the right one.
    for (const QString& connection :
         {server->connection() + QStringLiteral(" password=right-password-of-the-tests"),
          QStringLiteral("postgresql://%1:secret@127.0.0.1:%2/postgres").arg(PgServer::User).arg(server->port())}) {
        ServerFolder withPassword(uniqueSchema("secret"));
        SettingsFile settings;
        settings.setPath(withPassword.env.path(QStringLiteral("qdsetup.ini")));
        settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), connection);
        EXPECT_EQ(errorOf([&] { openLedger(withPassword.env.dir.path())->readDay(Fifth); }),
                  ErrorNumber::ServerLoginRefused);
    }

    ASSERT_TRUE(server->stop());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(errorOf([&] { folder.ledger->readPeriod(Fifth, Fifth); }), ErrorNumber::ServerUnreachable);
    EXPECT_EQ(errorOf([&] { folder.ledger->changeDay(Fifth, [](const DayState&) { return DayChange(); }); }),
              ErrorNumber::ServerUnreachable);
    EXPECT_EQ(errorOf([&] { folder.ledger->resetBaselines(Fifth); }), ErrorNumber::ServerUnreachable);
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_TRUE(server->start());
    EXPECT_NO_THROW(folder.ledger->readPeriod(Fifth, Fifth));
}

// The server cuts a longer name to what it keeps, so two administrators whose schema names differ only past it
// would share one schema and one row a day. Such a name is refused, never cut; the length is counted in the bytes of
// the name's UTF-8, as the server counts it, not in characters.
TEST_F(ServerStoreTest, ASchemaNameLongerThanTheServerKeepsIsRefusedNeverCut) {
    PGconn* conn = PQconnectdb(server->connection().toUtf8().constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* shown = PQexec(conn, "SHOW max_identifier_length");
    ASSERT_EQ(PQresultStatus(shown), PGRES_TUPLES_OK);
    const int longest = QByteArray(PQgetvalue(shown, 0, 0)).toInt();
    PQclear(shown);
    ASSERT_GT(longest, 20);
    // How many schemas of the server begin with `prefix`.
    const auto schemasBeginningWith = [&](const QString& prefix) {
        const QByteArray bytes = prefix.toUtf8();
        const char* values[] = {bytes.constData()};
        PGresult* found = PQexecParams(conn, "SELECT count(*) FROM pg_namespace WHERE starts_with(nspname::text, $1)",
                                       1, nullptr, values, nullptr, nullptr, 0);
        const int count = PQresultStatus(found) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(found, 0, 0)).toInt() : -1;
        PQclear(found);
        return count;
    };
    // `prefix`, then `fill` as often as it fits in `bytes` bytes, then "x" up to them.
    const auto nameOfBytes = [](const QString& prefix, const QString& fill, int bytes) {
        QString name = prefix;
        while (name.toUtf8().size() + fill.toUtf8().size() <= bytes)
            name += fill;
        while (name.toUtf8().size() < bytes)
            name += QLatin1Char('x');
        return name;
    };

    const struct {
        const char* name;
        const char* fill;
        int beyond; // bytes past the server's limit; 0: exactly at it
    } cases[] = {
        {"letters up to the limit", "a", 0},
        {"letters one byte past it", "a", 1},
        {"Chinese up to the limit", "数", 0},
        {"Chinese past it in bytes, short of it in characters", "数", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = uniqueSchema("long") + QLatin1Char('_');
        const QString schema = nameOfBytes(prefix, QString::fromUtf8(c.fill), longest + c.beyond);
        ASSERT_EQ(schema.toUtf8().size(), longest + c.beyond);
        ServerFolder folder(schema);
        ASSERT_TRUE(folder.configured);
        const int refused = c.beyond > 0 ? ErrorNumber::SchemaNameTooLong : 0;
        EXPECT_EQ(errorOf([&] { folder.ledger->changeDay(Fifth, [](const DayState&) { return DayChange(); }); }),
                  refused);
        EXPECT_EQ(errorOf([&] { folder.ledger->readDay(Fifth); }), refused);
        EXPECT_EQ(errorOf([&] { folder.ledger->misshapenTables(); }), refused);
        EXPECT_EQ(schemasBeginningWith(prefix), refused ? 0 : 1);
    }

    // Two administrators whose names differ only past the limit keep their counts apart: neither gets a schema.
    const QString prefix = uniqueSchema("twin") + QLatin1Char('_');
    const QString kept = nameOfBytes(prefix, QStringLiteral("a"), longest);
    ServerFolder first(kept + QStringLiteral("li"));
    ServerFolder second(kept + QStringLiteral("wang"));
    for (ServerFolder* folder : {&first, &second}) {
        EXPECT_EQ(errorOf([&] {
                      folder->ledger->changeDay(Fifth,
                                                [](const DayState&) { return DayChange().add(DayColumn::Reports, 4); });
                  }),
                  ErrorNumber::SchemaNameTooLong);
    }
    EXPECT_EQ(schemasBeginningWith(prefix), 0);
    PQfinish(conn);
}

} // namespace
