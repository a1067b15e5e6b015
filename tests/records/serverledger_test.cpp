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

} // namespace
