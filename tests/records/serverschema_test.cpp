// Administrators of a team on one server, each logging in as a role of their own: a schema is made by its owner's
// first change and by nothing else, another role's schema (or one holding tables another role made) is refused and
// named with its owner, a right the server refuses is said as such, and a call costs the same round trips whatever
// it stores, so that twenty computers storing the same day over a slow link all get through.
#include "cuttingproxy.h"
#include "ledger.h"
#include "serverledger.h"
#include "servertest.h"
#include "testenvironment.h"
#include "workerror.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const QDate Fifth(2008, 3, 5);

QString unique(const char* name) {
    static int made = 0;
    return QStringLiteral("team_%1_%2_%3").arg(QString::fromLatin1(name)).arg(::getpid()).arg(++made);
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

std::function<DayChange(const DayState&)> adding(DayColumn column, std::int32_t amount) {
    return [column, amount](const DayState&) { return DayChange().add(column, amount); };
}

class ServerSchemaTest : public ServerTest {
protected:
    // A login role that may make schemas in the tests' database, as a team's administrator may.
    QString administrator(const char* name) const {
        const QString role = unique(name);
        EXPECT_TRUE(server->addLogin(role));
        EXPECT_EQ(server->exec(QStringLiteral("GRANT CREATE ON DATABASE postgres TO ") + quoted(role)), QString());
        return role;
    }
    std::unique_ptr<ServerLedger> ledgerOf(const QString& role, const QString& schema,
                                           ServerLedger::SchemaUse use = ServerLedger::SchemaUse::OwnOnly) const {
        return std::make_unique<ServerLedger>(server->connectionAs(role), schema, ThisComputer, 3000, use);
    }
    // The owner of a schema, or nothing when there is no such schema.
    QString ownerOf(const QString& schema) const {
        return server
            ->values(
                QStringLiteral("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = '%1'").arg(schema))
            .value(0);
    }
};

// Wang names li's schema before li ever started: wang's program makes it, as wang's. Li's programs refuse it, and
// keep refusing it once li is granted every right on it, so li's counts never go where wang can read and change
// them. Only a schema shared on purpose is used all the same.
TEST_F(ServerSchemaTest, ASchemaAnotherRoleMadeFirstIsRefusedAndNamedWithItsOwner) {
    const QString li = administrator("li");
    const QString wang = administrator("wang");
    const auto squatter = ledgerOf(wang, li);
    squatter->changeDay(Fifth, adding(DayColumn::Reports, 20));
    ASSERT_EQ(ownerOf(li), wang);

    const auto own = ledgerOf(li, li);
    const auto refusedWithOwner = [&](const char* call, const std::function<void()>& step) {
        SCOPED_TRACE(call);
        EXPECT_EQ(errorOf(step), ErrorNumber::SchemaOfAnotherRole);
        const std::optional<SchemaRefusal> refusal = own->schemaRefusal();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->schema, li);
        EXPECT_EQ(refusal->owner, wang);
        EXPECT_EQ(refusal->login, li);
    };
    refusedWithOwner("misshapenTables", [&] { own->misshapenTables(); });
    refusedWithOwner("readDay", [&] { own->readDay(Fifth); });
    refusedWithOwner("changeDay", [&] { own->changeDay(Fifth, adding(DayColumn::Reports, 1)); });

    ASSERT_EQ(server->exec(QStringLiteral("GRANT ALL ON SCHEMA %1 TO %2; GRANT ALL ON ALL TABLES IN SCHEMA %1 TO %2")
                               .arg(quoted(li), quoted(li))),
              QString());
    refusedWithOwner("changeDay with every right", [&] { own->changeDay(Fifth, adding(DayColumn::Reports, 1)); });
    refusedWithOwner("correctDay with every right", [&] { own->setDay(Fifth, DayCounts{{0, 999, 0, 0, 0, 0}}); });
    EXPECT_EQ(squatter->readDay(Fifth)->counts[DayColumn::Reports], 20);

    const auto shared = ledgerOf(li, li, ServerLedger::SchemaUse::SharedOnPurpose);
    EXPECT_EQ(shared->readDay(Fifth)->counts[DayColumn::Reports], 20);
    EXPECT_FALSE(shared->schemaRefusal());
}

// In one's own schema, a month table or one of the ledger's own tables that another role made is refused like
// another's schema; a relation of those names that is no table (a view standing in for a month) is refused even in
// a schema shared on purpose.
TEST_F(ServerSchemaTest, TablesOfTheLedgersNamesThatAnotherRoleMadeAreRefused) {
    const QString li = administrator("li");
    const QString wang = administrator("wang");
    const auto own = ledgerOf(li, li);
    own->changeDay(Fifth, adding(DayColumn::Answers, 3));
    ASSERT_EQ(server->exec(QStringLiteral("GRANT CREATE, USAGE ON SCHEMA %1 TO %2").arg(quoted(li), quoted(wang))),
              QString());

    const struct {
        const char* name;
        QString made;
        bool refusedWhenShared;
    } cases[] = {
        {"a month table",
         QStringLiteral(
             "CREATE TABLE %1.\"4月数据\" (\"统计日期\" varchar(20) PRIMARY KEY, \"回答问题\" int, \"检举数量\" "
             "int, \"转移数量\" int, \"删除问题\" int, \"推荐数量\" int, \"加精数量\" int)")
             .arg(quoted(li)),
         false},
        {"the baselines table", QStringLiteral("CREATE TABLE %1.tally_baselines (computer text)").arg(quoted(li)),
         false},
        {"a view for a month", QStringLiteral("CREATE VIEW %1.\"5月数据\" AS SELECT 1 AS x").arg(quoted(li)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(server->exec(QStringLiteral("SET ROLE %1; ").arg(quoted(wang)) + c.made), QString());
        EXPECT_EQ(errorOf([&] { own->readPeriod(Fifth, Fifth); }), ErrorNumber::SchemaOfAnotherRole);
        ASSERT_TRUE(own->schemaRefusal());
        EXPECT_TRUE(own->schemaRefusal()->owner.isEmpty());
        ASSERT_EQ(own->schemaRefusal()->foreignTables.size(), 1);
        EXPECT_TRUE(own->schemaRefusal()->foreignTables.front().endsWith(QStringLiteral(" (%1)").arg(wang)));
        const auto shared = ledgerOf(li, li, ServerLedger::SchemaUse::SharedOnPurpose);
        EXPECT_EQ(errorOf([&] { shared->misshapenTables(); }),
                  c.refusedWhenShared ? ErrorNumber::SchemaOfAnotherRole : 0);
        ASSERT_EQ(server->exec(QStringLiteral("DROP TABLE IF EXISTS %1.\"4月数据\", %1.tally_baselines; DROP VIEW IF "
                                              "EXISTS %1.\"5月数据\"")
                                   .arg(quoted(li))),
                  QString());
        EXPECT_EQ(own->readDay(Fifth)->counts[DayColumn::Answers], 3);
    }
}

// Reading never makes a schema or a table: a program that only reads leaves the server as it found it. The first
// change makes the schema, as the login's own.
TEST_F(ServerSchemaTest, ReadingMakesNothingAndTheFirstChangeMakesTheSchemaAsTheLoginsOwn) {
    const QString li = administrator("li");
    const QString schema = unique("fresh");
    const auto ledger = ledgerOf(li, schema);
    EXPECT_FALSE(ledger->readDay(Fifth));
    EXPECT_TRUE(ledger->readPeriod(Fifth.addDays(-400), Fifth).empty());
    EXPECT_EQ(ledger->readBaselines(Fifth), Baselines{});
    EXPECT_TRUE(ledger->countedPages().isEmpty());
    EXPECT_TRUE(ledger->misshapenTables().isEmpty());
    EXPECT_FALSE(ledger->holdsEarlierTallyMark(QStringLiteral("mark")));
    ledger->forgetCountedPages({QStringLiteral("http://a/1")});
    ledger->readTeamPeriod(Fifth, Fifth);
    EXPECT_EQ(ownerOf(schema), QString());

    ledger->changeDay(Fifth, adding(DayColumn::Answers, 1));
    EXPECT_EQ(ownerOf(schema), li);
    EXPECT_EQ(ledger->readDay(Fifth)->counts[DayColumn::Answers], 1);
}

// A right the server refuses is a refusal of that right, not a missing month or a read-only server.
TEST_F(ServerSchemaTest, ARightTheServerRefusesIsSaidAsSuch) {
    const QString li = administrator("li");
    const QString wang = administrator("wang");
    const QString schema = unique("closed");
    ledgerOf(wang, schema)->changeDay(Fifth, adding(DayColumn::Answers, 5));
    // Shared on purpose, but nobody granted li a right on it.
    const auto shared = ledgerOf(li, schema, ServerLedger::SchemaUse::SharedOnPurpose);
    EXPECT_EQ(errorOf([&] { shared->readDay(Fifth); }), ErrorNumber::PermissionDenied);
    EXPECT_EQ(errorOf([&] { shared->changeDay(Fifth, adding(DayColumn::Answers, 1)); }), ErrorNumber::PermissionDenied);
    // A role that may not make schemas in the database, making its own.
    const QString guest = unique("guest");
    ASSERT_TRUE(server->addLogin(guest));
    const auto newcomer = ledgerOf(guest, guest);
    EXPECT_EQ(errorOf([&] { newcomer->changeDay(Fifth, adding(DayColumn::Answers, 1)); }),
              ErrorNumber::PermissionDenied);
    EXPECT_EQ(ownerOf(guest), QString());
}

// Over a slow link, what a call costs is its round trips: a counter's pass stores its counts and any number of
// counted pages in as many as a pass of one page, and a tally's change of the day takes at most three.
TEST_F(ServerSchemaTest, ACallTakesTheSameRoundTripsWhateverItStores) {
    CuttingProxy proxy(server->port(), std::chrono::milliseconds(5));
    ASSERT_NE(proxy.port(), 0);
    QString through = server->connection();
    through.replace(QStringLiteral("port=%1").arg(server->port()), QStringLiteral("port=%1").arg(proxy.port()));
    ServerLedger ledger(through, unique("trips"), ThisComputer, 5000);
    ledger.changeDay(Fifth, adding(DayColumn::Answers, 1));
    const auto tripsOf = [&](const std::function<void()>& call) {
        const int before = proxy.roundTrips();
        call();
        return proxy.roundTrips() - before;
    };
    // A counter's pass: the pages it counted before, the store, the pages forgotten once removed.
    int page = 0;
    const auto pass = [&](int pages) {
        QStringList counted;
        for (int i = 0; i < pages; ++i)
            counted << QStringLiteral("entry-%1").arg(++page);
        ledger.countedPages();
        ledger.changeDay(Fifth, [&](const DayState&) {
            DayChange change = DayChange().add(DayColumn::Recommends, pages);
            change.countedPages = counted;
            return change;
        });
        ledger.forgetCountedPages(counted);
    };
    const int onePage = tripsOf([&] { pass(1); });
    const int manyPages = tripsOf([&] { pass(200); });
    EXPECT_EQ(manyPages, onePage);
    EXPECT_LE(manyPages, 4);
    EXPECT_EQ(ledger.readDay(Fifth)->counts[DayColumn::Recommends], 201);
    EXPECT_TRUE(ledger.countedPages().isEmpty());

    // A tally of today: its baselines read before the history, then its change of the day with new baselines, also
    // on a connection of its own that has not looked at the schema yet.
    ServerLedger other(through, ledger.serverSchema(), QStringLiteral("another computer"), 5000);
    other.readBaselines(Fifth);
    for (ServerLedger* tallying : {&ledger, &other}) {
        EXPECT_LE(tripsOf([&] {
                      tallying->changeDay(Fifth, [](const DayState& now) {
                          DayChange change = DayChange().add(DayColumn::Answers, 2);
                          change.baselines = now.baselines.values;
                          change.baselines->at(0) += 2;
                          return change;
                      });
                  }),
                  3);
    }
    EXPECT_EQ(ledger.readDay(Fifth)->counts[DayColumn::Answers], 5);
}

// Twenty computers store the same day at the same moment, over a link of 60 ms a round trip: each change holds the
// day only while the server runs it, so none waits out the time limit, and not one count is lost.
TEST_F(ServerSchemaTest, TwentyComputersStoringTheSameDayOverASlowLinkAllGetThrough) {
    constexpr int Computers = 20;
    constexpr int Rounds = 3;
    CuttingProxy proxy(server->port(), std::chrono::milliseconds(30));
    ASSERT_NE(proxy.port(), 0);
    QString through = server->connection();
    through.replace(QStringLiteral("port=%1").arg(server->port()), QStringLiteral("port=%1").arg(proxy.port()));
    const QString schema = unique("twenty");
    std::vector<std::unique_ptr<ServerLedger>> ledgers;
    for (int c = 0; c < Computers; ++c)
        ledgers.push_back(std::make_unique<ServerLedger>(through, schema, QStringLiteral("computer %1").arg(c)));
    std::atomic<int> failures{0};
    std::barrier together(Computers);
    std::vector<std::thread> threads;
    for (int c = 0; c < Computers; ++c) {
        threads.emplace_back([&, c] {
            // Each computer has its connection when they begin.
            failures += errorOf([&] { ledgers[static_cast<std::size_t>(c)]->readBaselines(Fifth); }) != 0;
            for (int round = 0; round < Rounds; ++round) {
                together.arrive_and_wait();
                const int error = errorOf([&] {
                    ledgers[static_cast<std::size_t>(c)]->changeDay(Fifth, [](const DayState& now) {
                        DayChange change = DayChange().add(DayColumn::Answers, 1).add(DayColumn::Recommends, 1);
                        change.baselines = now.baselines.values;
                        ++change.baselines->at(0);
                        change.countedPages = {QStringLiteral("page")};
                        return change;
                    });
                });
                failures += error != 0;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::optional<DayRow> day = ledgers.front()->readDay(Fifth);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->counts, (DayCounts{{Computers * Rounds, 0, 0, 0, Computers * Rounds, 0}}));
    for (const auto& ledger : ledgers)
        EXPECT_EQ(ledger->readBaselines(Fifth).values[0], Rounds);
}

} // namespace
