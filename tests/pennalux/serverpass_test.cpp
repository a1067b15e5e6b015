// The counter and the tally with their month tables on a server that stops in the middle of their work and comes
// back: nothing is lost, nothing is stored twice, and the counter waits for the server as long as it takes.
#include "cachecounter.h"
#include "countsrecorder.h"
#include "cuttingproxy.h"
#include "dailytally.h"
#include "fakecache.h"
#include "fakehistoryservice.h"
#include "historycollection.h"
#include "servertest.h"
#include "settingsfile.h"
#include "tallyfixtures.h"
#include "testenvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tallyfixtures;

class ServerPassTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        static int made = 0;
        ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), server->connection()));
        ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"),
                                   QStringLiteral("pass_%1_%2").arg(::getpid()).arg(++made)));
        env.clock.set(QDateTime(QDate(2008, 3, 15), QTime(10, 0)));
    }
    void TearDown() override {
        if (server && !server->running())
            server->start();
    }

    TestEnvironment env;
    SettingsFile settings;
};

TEST_F(ServerPassTest, TheCounterKeepsItsPagesWhileTheServerIsDownAndStoresThemOnce) {
    FakeCache cache;
    CountsRecorder shown;
    const std::unique_ptr<Ledger> ledger = openLedger(env.dir.path(), 2000);
    CacheCounter tally(cache, env.clock, siteBaseUrlIn(env.dir.path()), *ledger);
    shown.follow(tally);
    tally.startDay();
    ASSERT_EQ(tally.checkLedger().state, StepResult::State::Done);
    ASSERT_EQ(tally.loadDay().state, StepResult::State::Done);
    for (int i = 1; i <= 3; ++i)
        cache.add(Pending + QStringLiteral("?qid=%1").arg(i));
    cache.add(Recommend + QStringLiteral("?qid=9"));

    // The server goes down while the pass walks the cache, before it stores.
    bool stopped = false;
    shown.onShown = [&] {
        if (!stopped)
            stopped = server->stop();
    };
    PassResult pass = tally.runPass();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(pass.result, StepResult::busy(CounterStep::SaveCounts, ErrorNumber::ServerUnreachable));
    EXPECT_FALSE(pass.stored);
    EXPECT_TRUE(cache.deleted.isEmpty());

    // Far longer than a database held by the other program is waited for: the counter never gives up on a server.
    for (int i = 0; i < CacheCounter::BusyPassesBeforeEnd + 5; ++i)
        ASSERT_EQ(tally.runPass().result.state, StepResult::State::Busy) << "pass " << i;
    EXPECT_FALSE(tally.ended());
    EXPECT_EQ(cache.entries.size(), 4u);

    ASSERT_TRUE(server->start());
    pass = tally.runPass();
    EXPECT_EQ(pass.result, StepResult::done());
    EXPECT_TRUE(pass.stored);
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{3, 1}));
    // Nothing more in the cache: nothing more stored.
    EXPECT_EQ(tally.runPass().result, StepResult::done());
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{3, 1}));
}

TEST_F(ServerPassTest, ATallyThatCannotReachTheServerChangesNoBaselineAndTheNextAddsEverything) {
    FakeHistoryService history;
    HistoryCollection collection(history);
    const std::unique_ptr<Ledger> ledger = openLedger(env.dir.path());
    const std::atomic<bool> cancel{false};
    DailyTally tally(collection, siteBaseUrl(settings), settings, *ledger, cancel);
    const QDate day(2008, 3, 15);
    const auto answer = [&](int i) {
        history.visit(Base + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"), QDateTime(day, QTime(9, i)));
    };
    answer(1);
    answer(2);
    ASSERT_EQ(tally.run(day, true, false).error, 0);

    answer(3);
    ASSERT_TRUE(server->stop());
    EXPECT_EQ(tally.run(day, true, false).error, ErrorNumber::ServerUnreachable);

    answer(4);
    ASSERT_TRUE(server->start());
    EXPECT_EQ(ledger->readBaselines(day).values[0], 2);
    ASSERT_EQ(tally.run(day, true, false).error, 0);
    EXPECT_EQ(ledger->readDay(day)->counts[DayColumn::Answers], 4);
    EXPECT_EQ(ledger->readBaselines(day).values[0], 4);
}

// The worst moment of a change on a server: the server commits it, and the connection breaks before the program
// hears so. The program must count it as stored once it can tell, never add it again.
TEST_F(ServerPassTest, ACommitWhoseAnswerIsLostIsNeitherLostNorCountedTwice) {
    CuttingProxy proxy(server->port());
    ASSERT_NE(proxy.port(), 0);
    QString through = server->connection();
    through.replace(QStringLiteral("port=%1").arg(server->port()), QStringLiteral("port=%1").arg(proxy.port()));
    ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), through));

    // The counter: its pass stores three pages and loses the answer.
    FakeCache cache;
    CountsRecorder shown;
    const std::unique_ptr<Ledger> ledger = openLedger(env.dir.path(), 2000);
    CacheCounter counter(cache, env.clock, siteBaseUrlIn(env.dir.path()), *ledger);
    shown.follow(counter);
    counter.startDay();
    ASSERT_EQ(counter.checkLedger().state, StepResult::State::Done);
    ASSERT_EQ(counter.loadDay().state, StepResult::State::Done);
    for (int i = 1; i <= 2; ++i)
        cache.add(Pending + QStringLiteral("?qid=%1").arg(i));
    cache.add(Recommend + QStringLiteral("?qid=7"));
    proxy.cutAtNextCommit();
    PassResult pass = counter.runPass();
    ASSERT_TRUE(proxy.takeCut());
    EXPECT_EQ(pass.result, StepResult::busy(CounterStep::SaveCounts, ErrorNumber::ServerUnreachable));
    EXPECT_EQ(cache.entries.size(), 3u);
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{2, 1})) << "the server carried the commit out";
    pass = counter.runPass();
    EXPECT_EQ(pass.result, StepResult::done());
    EXPECT_TRUE(pass.counted.isEmpty());
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{2, 1}));

    // The tally of today: stores two answers with its baselines and loses the answer; the next tally adds only the
    // third.
    FakeHistoryService history;
    HistoryCollection collection(history);
    const std::atomic<bool> cancel{false};
    DailyTally tally(collection, siteBaseUrl(settings), settings, *ledger, cancel);
    const QDate day(2008, 3, 15);
    const auto answer = [&](int i) {
        history.visit(Base + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"), QDateTime(day, QTime(9, i)));
    };
    answer(1);
    answer(2);
    proxy.cutAtNextCommit();
    EXPECT_EQ(tally.run(day, true, false).error, ErrorNumber::ServerUnreachable);
    ASSERT_TRUE(proxy.takeCut());
    EXPECT_EQ(ledger->readDay(day)->counts[DayColumn::Answers], 2) << "the server carried the commit out";
    answer(3);
    ASSERT_EQ(tally.run(day, true, false).error, 0);
    EXPECT_EQ(ledger->readDay(day)->counts[DayColumn::Answers], 3);
}

} // namespace
