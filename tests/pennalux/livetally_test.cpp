/*
 * Tests for LiveTally, run against an in-memory cache, a host that records what it is told, and a
 * temporary program directory holding the work database. They check the counters, the cache
 * addresses deleted, the dialogs shown and the rows stored in the month table. Each fixture test
 * calls startDay, then CreateMonthTable, then LoadDayRow, before any CountCachePass or TimerTick.
 * The test clock gives the day key 2008-3-15 and the table name in Table. A parameterised suite
 * covers which cache entries count; the other tests cover start-up, failures and their messages,
 * ending mid-pass, tick timing and the change of day.
 */
#include "livetally.h"

#include "fakecache.h"
#include "livetallyhost.h"
#include "testenvironment.h"
#include "workdbrows.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Pages count only under this site address, unless the settings file names another one (see
// SiteBaseComesFromTheSettings).
const QString Base = QStringLiteral("http://ask.vardune.com");
const QString Table = QStringLiteral("3月数据");
const QString Day = QStringLiteral("2008-3-15");
// The expected text both when CreateMonthTable and when LoadDayRow find no WorkDB.asa.
const QString NoDatabase = QStringLiteral("没有找到程序目录的下数据库文件，统计数据无法进行保存！");

// Every count column defaults to 0, so a row inserted with only the date and one or two counts
// reads 0 in the rest.
void createMonthTable(const QString& db) {
    execSql(db, QStringLiteral("CREATE TABLE [3月数据] ([统计日期] char(20), [回答问题] int default 0, "
                               "[检举数量] int default 0, [转移数量] int default 0, [删除问题] int default 0, "
                               "[推荐数量] int default 0, [加精数量] int default 0)"));
}

// Keeps every label value in the order shown, so tests can check a sequence that includes resets
// to 0.
struct RecordingHost : LiveTallyHost {
    std::vector<int> recommendShown;
    std::vector<int> featuredShown;
    int events = 0;
    int ended = 0;
    std::function<bool()> onEvents; // runs at each processEvents; its answer is processEvents' answer
    void showRecommendCount(int count) override { recommendShown.push_back(count); }
    void showFeaturedCount(int count) override { featuredShown.push_back(count); }
    // The call count lets a test end a pass, or advance the ticks, at a chosen point in the pass.
    bool processEvents() override {
        ++events;
        return onEvents ? onEvents() : true;
    }
    void endProgram() override { ++ended; }
};

class LiveTallyTest : public ::testing::Test {
protected:
    TestEnvironment env;
    FakeCache cache;
    RecordingHost host;
    // Declared after env, cache and host because members are built in declaration order and the
    // tally holds references to them.
    LiveTally tally{cache, env.dialogs, env.clock, env.dir.path(), host};

    // Each test starts with the database file present but without a month table; start() creates
    // the table.
    void SetUp() override { env.installEmptyWorkDb(); }
    QString db() const { return env.path(QStringLiteral("WorkDB.asa")); }
    bool start() {
        tally.startDay();
        // The && skips LoadDayRow when CreateMonthTable fails.
        return tally.CreateMonthTable() && tally.LoadDayRow();
    }
    void createTable() const { createMonthTable(db()); }
    // Writes the day's counts directly, as another program could; it changes nothing unless the
    // day row already exists.
    void setStored(int recommend, int featured) const {
        execSql(db(), QStringLiteral("UPDATE [3月数据] SET [推荐数量]=%1, [加精数量]=%2 WHERE [统计日期]='%3'")
                          .arg(recommend)
                          .arg(featured)
                          .arg(Day));
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i)
            tally.TimerTick();
    }
};

// An unset storedBeforeStart leaves the day row to start-up. The expected counters are recommend
// and featured, and deleted lists the expected deletions in order.
struct PassCase {
    const char* name;
    std::optional<std::pair<int, int>> storedBeforeStart;
    std::optional<std::pair<int, int>> storedAfterStart; // another program writes the columns meanwhile
    std::vector<std::pair<QString, std::uint32_t>> entries;
    QString siteBaseSetting;
    int recommend;
    int featured;
    QStringList deleted;
};

class PassTest : public LiveTallyTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassTest, CountsDeletesAndSaves) {
    const PassCase& c = GetParam();
    if (c.storedBeforeStart) {
        createTable();
        execSql(db(), QStringLiteral("INSERT INTO [3月数据] ([统计日期], [推荐数量], [加精数量]) VALUES ('%1', %2, %3)")
                          .arg(Day)
                          .arg(c.storedBeforeStart->first)
                          .arg(c.storedBeforeStart->second));
    }
    // The key goes under [setup] with CRLF line ends; an empty setting writes no file, so the
    // default Base applies.
    if (!c.siteBaseSetting.isEmpty()) {
        QFile ini(env.path(QStringLiteral("qdsetup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[setup]\r\nSiteBaseUrl=" + c.siteBaseSetting.toUtf8() + "\r\n");
    }
    ASSERT_TRUE(start());
    if (c.storedAfterStart)
        setStored(c.storedAfterStart->first, c.storedAfterStart->second);
    for (const auto& [url, type] : c.entries)
        cache.add(url, type);

    tally.CountCachePass();

    EXPECT_EQ(tally.recommendCount(), c.recommend);
    EXPECT_EQ(tally.featuredCount(), c.featured);
    EXPECT_EQ(cache.deleted, c.deleted);
    EXPECT_TRUE(env.dialogs.shown().empty());
    // A nonzero counter overwrites the stored value, and a zero one leaves what setStored wrote,
    // or else 0. For example, in CounterOverwritesALargerStoredValue the start loads 4, setStored
    // writes 9, and one pending page makes the counter 5, which replaces the 9.
    const int storedRecommend = c.recommend != 0 ? c.recommend : c.storedAfterStart ? c.storedAfterStart->first : 0;
    const int storedFeatured = c.featured != 0 ? c.featured : c.storedAfterStart ? c.storedAfterStart->second : 0;
    EXPECT_EQ(storedRows(db(), Table), (std::vector<StoredRow>{{Day, storedRecommend, storedFeatured}}));
    // Labels are checked only when the pass changed a counter.
    if (c.recommend != 0) {
        EXPECT_EQ(host.recommendShown.back(), c.recommend);
    }
    if (c.featured != 0) {
        EXPECT_EQ(host.featuredShown.back(), c.featured);
    }
}

// Entries under Pending raise the recommend counter and entries under Recommend raise the featured
// one, as ExactFeaturedPrefixCounts and BothKindsAmongOtherPages expect.
const QString Pending = Base + QStringLiteral("/z/EditorPendingR");
const QString Recommend = Base + QStringLiteral("/z/EditorRecommend");

// The prefixes must match with the same letter case, and the entry type needs bit 1 (type 2 never
// counts). SamePageInTwoPartitionsCountsOnce expects one count and one deletion even though
// FakeCache's snapshot still hands over both entries after the first deletion removes them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassTest,
    ::testing::Values(
        PassCase{"ExactFeaturedPrefixCounts", {}, {}, {{Recommend, 1}}, {}, 0, 1, {Recommend}},
        PassCase{"OtherLetterCaseCountsNothing",
                 {},
                 {},
                 {{Base + QStringLiteral("/z/editorrecommend?qid=1"), 1},
                  {QStringLiteral("http://ASK.vardune.com/z/EditorPendingR?qid=2"), 1},
                  {Base + QStringLiteral("/Z/EditorPendingR?qid=3"), 1}},
                 {},
                 0,
                 0,
                 {}},
        PassCase{
            "EntryWithoutTheNormalBitNeverCounts", {}, {}, {{Pending + QStringLiteral("?qid=1"), 2}}, {}, 0, 0, {}},
        PassCase{
            "CountersAtZeroLeaveTheStoredValues", {}, {{3, 4}}, {{Base + QStringLiteral("/q/123"), 1}}, {}, 0, 0, {}},
        PassCase{"StoredSevenBecomesEight",
                 {{7, 0}},
                 {},
                 {{Pending + QStringLiteral("?qid=9"), 1}},
                 {},
                 8,
                 0,
                 {Pending + QStringLiteral("?qid=9")}},
        PassCase{"CounterOverwritesALargerStoredValue",
                 {{4, 0}},
                 {{9, 0}},
                 {{Pending + QStringLiteral("?qid=9"), 1}},
                 {},
                 5,
                 0,
                 {Pending + QStringLiteral("?qid=9")}},
        PassCase{"BothKindsAmongOtherPages",
                 {},
                 {},
                 {{Pending + QStringLiteral("?qid=1"), 1},
                  {Base + QStringLiteral("/q/5"), 1},
                  {Recommend + QStringLiteral("?qid=2"), 1},
                  {Pending + QStringLiteral("?qid=3"), 1}},
                 {},
                 2,
                 1,
                 {Pending + QStringLiteral("?qid=1"), Recommend + QStringLiteral("?qid=2"),
                  Pending + QStringLiteral("?qid=3")}},
        PassCase{"SamePageInTwoPartitionsCountsOnce",
                 {},
                 {},
                 {{Pending + QStringLiteral("?qid=1"), 1}, {Pending + QStringLiteral("?qid=1"), 1}},
                 {},
                 1,
                 0,
                 {Pending + QStringLiteral("?qid=1")}},
        PassCase{"SiteBaseComesFromTheSettings",
                 {},
                 {},
                 {{QStringLiteral("https://ask.example.org/z/EditorPendingR?qid=1"), 1}, {Pending, 1}},
                 QStringLiteral("https://ask.example.org/"),
                 1,
                 0,
                 {QStringLiteral("https://ask.example.org/z/EditorPendingR?qid=1")}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// An empty database gets the month table and one row for the day at zero, without any dialog.
TEST_F(LiveTallyTest, StartUpCreatesTheMonthTableAndTheDayRow) {
    ASSERT_TRUE(start());
    EXPECT_EQ(tally.monthTable(), Table);
    EXPECT_EQ(tally.dayKey(), Day);
    EXPECT_EQ(storedRows(db(), Table), (std::vector<StoredRow>{{Day, 0, 0}}));
    EXPECT_TRUE(env.dialogs.shown().empty());
}

// The day's existing row is loaded into the counters and shown once; no row is added and the
// earlier day is untouched.
TEST_F(LiveTallyTest, SecondStartInTheMonthCreatesNothingAndLoadsTheCounts) {
    createTable();
    execSql(db(), QStringLiteral("INSERT INTO [3月数据] ([统计日期], [推荐数量], [加精数量]) VALUES "
                                 "('2008-3-14', 1, 1), ('2008-3-15', 2, 3)"));
    ASSERT_TRUE(start());
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_EQ(tally.recommendCount(), 2);
    EXPECT_EQ(tally.featuredCount(), 3);
    EXPECT_EQ(host.recommendShown, std::vector<int>{2});
    EXPECT_EQ(host.featuredShown, std::vector<int>{3});
    EXPECT_EQ(storedRows(db(), Table),
              (std::vector<StoredRow>{{QStringLiteral("2008-3-14"), 1, 1}, {QStringLiteral("2008-3-15"), 2, 3}}));
}

// The message is shown once with caption Pennalux, endProgram runs once, and the failed attempt
// does not create the file.
TEST_F(LiveTallyTest, NoDatabaseAtStartUpIsReportedOnceAndEnds) {
    ASSERT_TRUE(QFile::remove(db()));
    tally.startDay();
    EXPECT_FALSE(tally.CreateMonthTable());
    EXPECT_EQ(env.dialogs.texts(), QStringList{NoDatabase});
    EXPECT_EQ(env.dialogs.shown().front().caption, QStringLiteral("Pennalux"));
    EXPECT_EQ(host.ended, 1);
    EXPECT_TRUE(tally.ended());
    EXPECT_FALSE(QFile::exists(db())); // the file is never created
}

// Each case builds its own environment, because a failure ends the tally it happens in.
TEST(LiveTallyFailures, DayRowFailuresEndWithTheirMessage) {
    const struct {
        const char* name;
        void (*arrange)(const QString& db);
        QString message;
    } cases[] = {
        {"month table missing", [](const QString&) {},
         QStringLiteral("建天数据错误：-2147217887 ，请与我联系，以便解决问题！")},
        {"empty count",
         [](const QString& db) {
             // A NULL in a count column must fail the load with its own message, not load as 0.
             createMonthTable(db);
             execSql(db, QStringLiteral("INSERT INTO [3月数据] ([统计日期], [推荐数量]) VALUES ('2008-3-15', NULL)"));
         },
         QStringLiteral("建天数据错误：94 ，请与我联系，以便解决问题！")},
        {"database missing", [](const QString& db) { QFile::remove(db); }, NoDatabase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.installEmptyWorkDb();
        RecordingHost host;
        FakeCache cache;
        LiveTally tally(cache, env.dialogs, env.clock, env.dir.path(), host);
        c.arrange(env.path(QStringLiteral("WorkDB.asa")));
        tally.startDay();
        EXPECT_FALSE(tally.LoadDayRow());
        EXPECT_EQ(env.dialogs.texts(), QStringList{c.message});
        EXPECT_EQ(host.ended, 1);
    }
}

// Two rows of the same day would be impossible here, because the table is emptied after start-up.
// The pass counts first, so the labels go 2 to 3 and 0 to 1. It then finds no row, resets both
// counters and labels to 0, and stores a fresh zero row without a dialog.
TEST_F(LiveTallyTest, RemovedDayRowStartsTheDayAfresh) {
    createTable();
    execSql(db(), QStringLiteral("INSERT INTO [3月数据] ([统计日期], [推荐数量]) VALUES ('2008-3-15', 2)"));
    ASSERT_TRUE(start());
    execSql(db(), QStringLiteral("DELETE FROM [3月数据]"));
    cache.add(Pending + QStringLiteral("?qid=1"));
    cache.add(Recommend + QStringLiteral("?qid=2"));

    tally.CountCachePass();

    EXPECT_EQ(host.recommendShown, (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(host.featuredShown, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(tally.recommendCount(), 0);
    EXPECT_EQ(tally.featuredCount(), 0);
    EXPECT_EQ(storedRows(db(), Table), (std::vector<StoredRow>{{Day, 0, 0}}));
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_FALSE(tally.ended());
}

// An empty sql means the database file itself is removed before the pass.
TEST_F(LiveTallyTest, SaveFailuresWhileRunningEndTheProgram) {
    const struct {
        const char* name;
        QString sql;
        QString message;
    } cases[] = {
        {"database removed", {}, QStringLiteral("保存数据时的错误：-2147467259 ，请与我联系，以便解决问题！")},
        {"month table dropped", QStringLiteral("DROP TABLE [3月数据]"),
         QStringLiteral("保存数据时的错误：-2147217887 ，请与我联系，以便解决问题！")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.installEmptyWorkDb();
        RecordingHost host;
        FakeCache cache;
        LiveTally tally(cache, env.dialogs, env.clock, env.dir.path(), host);
        tally.startDay();
        ASSERT_TRUE(tally.CreateMonthTable() && tally.LoadDayRow());
        // The pending page added below makes the pass store something, which is where the failure
        // shows.
        if (c.sql.isEmpty())
            ASSERT_TRUE(QFile::remove(env.path(QStringLiteral("WorkDB.asa"))));
        else
            execSql(env.path(QStringLiteral("WorkDB.asa")), c.sql);
        cache.add(Pending);

        tally.CountCachePass();

        EXPECT_EQ(env.dialogs.texts(), QStringList{c.message});
        EXPECT_EQ(env.dialogs.shown().front().caption, QStringLiteral("Pennalux"));
        EXPECT_EQ(host.ended, 1);
        EXPECT_TRUE(tally.ended());
        // An ended program counts no more.
        tally.CountCachePass();
        // The second pass after the end never lists the cache, so the count stays at 1.
        EXPECT_EQ(cache.listCalls, 1);
    }
}

// With events < 2, the first processEvents call answers true and the second answers false. Only
// qid=1 is deleted and counted, and the row keeps 0, 0.
TEST_F(LiveTallyTest, EndingDuringAPassStopsItWithoutSaving) {
    ASSERT_TRUE(start());
    cache.add(Pending + QStringLiteral("?qid=1"));
    cache.add(Pending + QStringLiteral("?qid=2"));
    // The user confirms the exit while the first page is being handled.
    host.onEvents = [this] { return host.events < 2; };

    tally.CountCachePass();

    EXPECT_EQ(cache.deleted, QStringList{Pending + QStringLiteral("?qid=1")});
    EXPECT_EQ(tally.recommendCount(), 1);
    EXPECT_EQ(storedRows(db(), Table), (std::vector<StoredRow>{{Day, 0, 0}}));
}

// Three addresses mean three processEvents calls, each ticking inside the pass. Since tickCount is
// 0 afterwards and the next pass still needs 20 ticks, ticks during a pass do not count toward the
// next one.
TEST_F(LiveTallyTest, APassRunsOnTheTwentiethTickAfterTheLastEnded) {
    ASSERT_TRUE(start());
    cache.add(Pending + QStringLiteral("?qid=1"));
    cache.add(Base + QStringLiteral("/q/2"));
    cache.add(Base + QStringLiteral("/q/3"));
    // The pass lets events through once per address; a second goes by at each of them.
    host.onEvents = [this] {
        tally.TimerTick();
        return true;
    };

    ticks(19);
    EXPECT_EQ(cache.listCalls, 0);
    ticks(1);
    EXPECT_EQ(cache.listCalls, 1);
    // The pass stored recommend 1 for the single pending page; the two /q/ pages are neither
    // counted nor deleted.
    EXPECT_EQ(tally.tickCount(), 0);
    EXPECT_EQ(storedRows(db(), Table), (std::vector<StoredRow>{{Day, 1, 0}}));

    ticks(19);
    EXPECT_EQ(cache.listCalls, 1);
    ticks(1);
    EXPECT_EQ(cache.listCalls, 2);
}

// Start-up happens ten seconds before midnight on the last day of March, and the pass runs ten
// seconds after it.
TEST_F(LiveTallyTest, DayChangeStartsTheNewDayInTheStartMonthTable) {
    env.clock.set(QDateTime(QDate(2008, 3, 31), QTime(23, 59, 50)));
    createTable();
    execSql(db(), QStringLiteral("INSERT INTO [3月数据] ([统计日期], [推荐数量]) VALUES ('2008-3-31', 3)"));
    ASSERT_TRUE(start());
    EXPECT_EQ(tally.recommendCount(), 3);
    env.clock.set(QDateTime(QDate(2008, 4, 1), QTime(0, 0, 10)));
    cache.add(Recommend + QStringLiteral("?qid=1"));

    ticks(20);

    // The day key follows the clock, but the table stays the one chosen at start-up even in a new
    // month.
    EXPECT_EQ(tally.dayKey(), QStringLiteral("2008-4-1"));
    EXPECT_EQ(tally.monthTable(), Table);
    // Both labels read 0 before the new day's first page is counted.
    EXPECT_EQ(host.recommendShown, (std::vector<int>{3, 0}));
    // The featured label reads 0 when loaded, 0 at the day reset and 1 after the first page of the
    // new day.
    EXPECT_EQ(host.featuredShown, (std::vector<int>{0, 0, 1}));
    // The new day's first pass goes into the new day's row.
    EXPECT_EQ(storedRows(db(), Table),
              (std::vector<StoredRow>{{QStringLiteral("2008-3-31"), 3, 0}, {QStringLiteral("2008-4-1"), 0, 1}}));
    // The March 31 row keeps its 3, and the new row holds only the new day's count.
    EXPECT_EQ(tally.featuredCount(), 1);

    // The next passes of the day find that row.
    cache.add(Recommend + QStringLiteral("?qid=2"));
    // This second pass adds to the loaded 1 instead of creating another row for the new day, so
    // the row becomes 0, 2.
    ticks(20);
    EXPECT_EQ(storedRows(db(), Table).back(), (StoredRow{QStringLiteral("2008-4-1"), 0, 2}));
    EXPECT_TRUE(env.dialogs.shown().empty());
}

} // namespace
