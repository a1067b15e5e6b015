// The month tables on a PostgreSQL server, against a throwaway server the tests start themselves: the same days as
// the work database file, one schema per administrator made when missing, a wrong password refused, and a server
// that is down answered within seconds.
#include "daystore.h"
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

// A program directory whose settings name the test server and a schema of its own.
struct ServerFolder {
    explicit ServerFolder(const QString& schema) : configured(configure(env, schema)) {}
    static bool configure(const TestEnvironment& env, const QString& schema)
    {
        SettingsFile settings;
        settings.SetIniFile(env.path(QStringLiteral("qdsetup.ini")));
        return settings.WriteIni(QStringLiteral("setup"), QStringLiteral("WorkDbServer"),
                                 PgServer::shared()->connection()) &&
               settings.WriteIni(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema);
    }
    TestEnvironment env;
    bool configured;
    DayStore store{env.dir.path()};
};

QString uniqueSchema(const char* name)
{
    static int made = 0;
    return QStringLiteral("%1_%2_%3").arg(QString::fromLatin1(name)).arg(::getpid()).arg(++made);
}

class ServerStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = PgServer::shared();
        if (!server)
            GTEST_SKIP() << PgServer::whyNot().toStdString();
        server->useRightPassword();
        if (!server->running()) {
            ASSERT_TRUE(server->start());
        }
    }
    void TearDown() override
    {
        if (server && !server->running())
            server->start();
    }
    PgServer* server = nullptr;
};

// The same calls on the file and on the server, written down as text: the two must read alike.
QStringList script(const DayStore& store)
{
    QStringList trace;
    const auto show = [&](const std::optional<DayRow>& row) {
        if (!row) {
            trace << QStringLiteral("none");
            return;
        }
        QStringList cells{row->date};
        for (const auto v : row->counts.values)
            cells << QString::number(v);
        trace << cells.join(QLatin1Char(' '));
    };
    trace << QString::number(static_cast<int>(store.createMonthTable(March)));
    trace << QString::number(static_cast<int>(store.createMonthTable(March)));
    show(store.readDay(March, QStringLiteral("2008-3-2")));
    // A new day, then growth added to it, the way both programs change a day.
    for (int i = 1; i <= 3; ++i)
        show(store.changeDay(March, QStringLiteral("2008-3-2 "), [i](const std::optional<DayRow>& before) {
            DayChange change;
            change.set(DayColumn::Answers, (before ? before->counts[DayColumn::Answers] : 0) + i);
            if (i == 2)
                change.set(DayColumn::Featured, 7);
            return change;
        }));
    show(store.changeDay(March, QStringLiteral("2008-3-9"), [](const std::optional<DayRow>&) { return DayChange(); },
                         {.countedPages = {QStringLiteral("http://a/1"), QStringLiteral("http://a/2")},
                          .tallyMark = QStringLiteral("mark-1")}));
    show(store.readDay(March, QStringLiteral("2008-3-2")));
    std::vector<DayRow> month = store.readMonth(March);
    std::sort(month.begin(), month.end(), [](const DayRow& a, const DayRow& b) { return a.date < b.date; });
    for (const DayRow& row : month)
        show(row);
    QStringList pages = store.countedPages().values();
    pages.sort();
    trace << pages.join(QLatin1Char(','));
    store.forgetCountedPages({QStringLiteral("http://a/1")});
    trace << store.countedPages().values().join(QLatin1Char(','));
    trace << QString::number(store.hasTallyMark(QStringLiteral("mark-1"))) +
                 QString::number(store.hasTallyMark(QStringLiteral("mark-2")));
    // A change that throws changes nothing.
    trace << QString::number(errorOf([&] {
        store.changeDay(March, QStringLiteral("2008-3-2"), [](const std::optional<DayRow>&) -> DayChange {
            throw WorkError(ErrorNumber::NullValue, "refused by the caller");
        });
    }));
    show(store.readDay(March, QStringLiteral("2008-3-2")));
    trace << QString::number(errorOf([&] { store.readMonth(QStringLiteral("4月数据")); }));
    return trace;
}

TEST_F(ServerStoreTest, ReadsAndChangesTheDaysAsTheFileDoes)
{
    TestEnvironment file;
    file.installEmptyWorkDb();
    const DayStore onFile(file.dir.path());
    ASSERT_FALSE(onFile.onServer());
    ServerFolder onServer(uniqueSchema("same"));
    ASSERT_TRUE(onServer.store.onServer());

    const QStringList expected = script(onFile);
    EXPECT_EQ(expected.at(0), QStringLiteral("0"));
    EXPECT_EQ(expected.at(1), QStringLiteral("1"));
    EXPECT_EQ(script(onServer.store), expected);
}

TEST_F(ServerStoreTest, EachAdministratorsSchemaIsMadeWhenMissingAndKeptApart)
{
    const QString li = uniqueSchema("li");
    ServerFolder home(li);
    ServerFolder office(li);
    ServerFolder other(uniqueSchema("wang"));
    for (ServerFolder* f : {&home, &other}) {
        f->store.createMonthTable(March);
        f->store.changeDay(March, QStringLiteral("2008-3-5"), [f, &other](const std::optional<DayRow>&) {
            return DayChange().set(DayColumn::Reports, f == &other ? 9 : 4);
        });
    }
    // The office computer of the same administrator sees the home computer's day; the other administrator's is
    // their own.
    EXPECT_EQ(office.store.readDay(March, QStringLiteral("2008-3-5"))->counts[DayColumn::Reports], 4);
    EXPECT_EQ(other.store.readDay(March, QStringLiteral("2008-3-5"))->counts[DayColumn::Reports], 9);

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

TEST_F(ServerStoreTest, AWrongPasswordIsRefusedAndADeadServerAnsweredWithinSeconds)
{
    ServerFolder folder(uniqueSchema("login"));
    folder.store.createMonthTable(March);

    // A program started with a wrong password in its password file is refused at its first call.
    server->useWrongPassword();
    EXPECT_EQ(errorOf([&] { DayStore(folder.env.dir.path()).readMonth(March); }), ErrorNumber::ServerLoginRefused);
    server->useRightPassword();
    // A password written into the settings is refused before anything is sent, even the right one.
    for (const QString& connection : {server->connection() + QStringLiteral(" password=right-password-of-the-tests"),
                                      QStringLiteral("postgresql://%1:secret@127.0.0.1:%2/postgres")
                                          .arg(PgServer::User)
                                          .arg(server->port())}) {
        ServerFolder withPassword(uniqueSchema("secret"));
        SettingsFile settings;
        settings.SetIniFile(withPassword.env.path(QStringLiteral("qdsetup.ini")));
        settings.WriteIni(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), connection);
        EXPECT_EQ(errorOf([&] { DayStore(withPassword.env.dir.path()).readMonth(March); }),
                  ErrorNumber::ServerLoginRefused);
    }

    ASSERT_TRUE(server->stop());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(errorOf([&] { folder.store.readMonth(March); }), ErrorNumber::ServerUnreachable);
    EXPECT_EQ(errorOf([&] {
                  folder.store.changeDay(March, QStringLiteral("2008-3-1"),
                                         [](const std::optional<DayRow>&) { return DayChange(); });
              }),
              ErrorNumber::ServerUnreachable);
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_TRUE(server->start());
    EXPECT_NO_THROW(folder.store.readMonth(March));
}

} // namespace
