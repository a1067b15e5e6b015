#include "dailytally.h"
#include "fakehistoryservice.h"
#include "fakeledger.h"
#include "fileledger.h"
#include "historycollection.h"
#include "monthtables.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "unprivileged.h"
#include "workconnection.h"
#include "workerror.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <optional>
#include <random>
#include <variant>

namespace {

const QString Site = QStringLiteral("http://ask.vardune.com");
const QDate Today(2008, 3, 15);
const QDate Yesterday(2008, 3, 14);

using Row = std::array<int, 6>; // columns 1 to 6

class DailyTallyTest : public ::testing::Test {
protected:
    void SetUp() override { settings.setPath(env.path(QStringLiteral("qdsetup.ini"))); }

    void visit(const QString& path, const QString& title, const QDate& day = Today, int hour = 9)
    {
        history.visit(Site + path, title, QDateTime(day, QTime(hour, 30)));
    }
    void answers(int n, const QDate& day = Today)
    {
        for (int i = 0; i < n; ++i)
            visit(QStringLiteral("/q/%1-%2").arg(day.day()).arg(history.records.size()),
                  QStringLiteral("回答成功 - 问答"), day);
    }

    // Runs a tally on `with` (the fake ledger unless another is given); returns the list row it showed, or the
    // error number.
    std::variant<QStringList, int> tally(const QDate& day, bool sweeper = false, Ledger* with = nullptr) {
        HistoryCollection collection(history);
        DailyTally t(collection, siteBaseUrl(settings), settings, with ? *with : ledger, cancel);
        const TallyResult result = t.run(day, day == Today, sweeper);
        if (result.error != 0)
            return result.error;
        EXPECT_EQ(result.row.size(), 8);
        return result.row;
    }

    std::optional<Row> stored(const QDate& day, const Ledger* in = nullptr) {
        const auto row = (in ? *in : ledger).readDay(day);
        if (!row)
            return std::nullopt;
        return row->counts.values;
    }
    Baselines::Values baselines(const QDate& day = Today) { return ledger.readBaselines(day).values; }

    TestEnvironment env;
    FakeLedger ledger;
    SettingsFile settings;
    FakeHistoryService history;
    std::atomic<bool> cancel{false};
};

QStringList listRow(const char* date, std::initializer_list<const char*> cells)
{
    QStringList row{QString::fromLatin1(date)};
    for (const char* c : cells)
        row << QString::fromUtf8(c);
    return row;
}

TEST(MoveTitle, IsTrimmedOfBlanksBeforeTheEndIsTested)
{
    EXPECT_TRUE(isMoveTitle(QStringLiteral("问题已转移分类")));
    EXPECT_TRUE(isMoveTitle(QStringLiteral("  问题 转移分类   ")));
    EXPECT_FALSE(isMoveTitle(QStringLiteral("转移分类成功")));
    EXPECT_FALSE(isMoveTitle(QStringLiteral("转移")));
    EXPECT_FALSE(isMoveTitle(QString()));
}

TEST_F(DailyTallyTest, WalkCountsTheSitesPagesOfTheDayByTitleAndAddress)
{
    answers(3);
    visit(QStringLiteral("/report/1"), QStringLiteral("检举成功"));
    visit(QStringLiteral("/move/1"), QStringLiteral("问题已经 转移分类   "));
    visit(QStringLiteral("/z/UserSolvedQuestion,$1"), QStringLiteral("回答成功")); // an answer and a deletion
    visit(QStringLiteral("/z/UserPendingQuestion,$2"), QString());
    visit(QStringLiteral("/z/usersolvedquestion,$3"), QStringLiteral("x")); // letter case differs
    visit(QStringLiteral("/q/old"), QStringLiteral("回答成功"), Yesterday); // another day
    history.visit(QStringLiteral("http://other.example/q"), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 0)));
    history.visit(QStringLiteral("https://ask.vardune.com/q"), QStringLiteral("回答成功"),
                  QDateTime(Today, QTime(9, 0)));
    // Addresses that begin with the site's text but are other sites' pages.
    for (const char* other :
         {"http://ask.vardune.com.evil.example/q", "http://ask.vardune.com@evil.example/q",
          "http://ask.vardune.com:8080/q", "http://ask.vardune.com.evil.example/z/UserSolvedQuestion,$4"})
        history.visit(QString::fromLatin1(other), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 0)));
    history.records.push_back(
        {std::nullopt, QStringLiteral("回答成功"), QDateTime(Today, QTime(1, 0)).toUTC(), {}, {}, 0});

    HistoryCollection collection(history);
    DailyTally t(collection, siteBaseUrl(settings), settings, ledger, cancel);
    const TallyCounts normal = t.walk(Today, false);
    EXPECT_EQ(normal.answers, 4);
    EXPECT_EQ(normal.reports, 1);
    EXPECT_EQ(normal.moves, 1);
    EXPECT_EQ(normal.deletes, 2);
    const TallyCounts sweeper = t.walk(Today, true);
    EXPECT_EQ(sweeper.moves, 0);
    EXPECT_EQ(sweeper.answers, 4);
}

struct TodayCase {
    const char* name;
    bool sweeper;
    std::optional<Row> before;   // the day's row before the tally
    Baselines::Values baselines; // this computer's baselines of the day before the tally
    int answerPages;
    int movePages;
    Row after; // the row after the tally
    Baselines::Values baselinesAfter;
    QStringList shown;
};

// Printed as its name, not as its bytes, in the list of tests and in failure messages.
void PrintTo(const TodayCase& c, std::ostream* out)
{
    *out << c.name;
}

class TallyTodayCases : public DailyTallyTest, public ::testing::WithParamInterface<TodayCase> {};

TEST_P(TallyTodayCases, FoldsTheCountsIntoTheDaysRow)
{
    const TodayCase& c = GetParam();
    if (c.before)
        ledger.store(Today, DayCounts{*c.before});
    ledger.baselines[Today].values = c.baselines;
    answers(c.answerPages);
    for (int i = 0; i < c.movePages; ++i)
        visit(QStringLiteral("/m/%1").arg(i), QStringLiteral("已转移分类 "));
    visit(QStringLiteral("/z/UserPendingQuestion,$9"), QStringLiteral("删除"));

    const auto result = tally(Today, c.sweeper);
    ASSERT_TRUE(std::holds_alternative<QStringList>(result)) << std::get<int>(result);
    EXPECT_EQ(std::get<QStringList>(result), c.shown);
    EXPECT_EQ(stored(Today), c.after);
    EXPECT_EQ(baselines(), c.baselinesAfter);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TallyTodayCases,
    ::testing::Values(
        // First tally of the day: a new row, baselines equal to the counts, "0" for the other program's columns.
        TodayCase{"FirstOfTheDay", false, std::nullopt, {0, 0, 0, 0}, 3, 1,
                  {3, 0, 1, 1, 0, 0}, {3, 0, 1, 1}, listRow("2008-3-15", {"3", "0", "1", "1", "0", "0", "2"})},
        TodayCase{"FirstOfTheDaySweeper", true, std::nullopt, {0, 0, 7, 0}, 3, 1,
                  {3, 0, 0, 1, 0, 0}, {3, 0, 7, 1}, listRow("2008-3-15", {"3", "0", "×", "1", "×", "×", "4"})},
        // Two more answer pages since the last tally: the column grows by exactly two.
        TodayCase{"SecondTallyAddsOnlyTheGrowth", false, Row{10, 0, 4, 6, 0, 0}, {3, 0, 1, 1}, 5, 1,
                  {12, 0, 4, 6, 0, 0}, {5, 0, 1, 1}, listRow("2008-3-15", {"12", "0", "4", "6", "0", "0", "10"})},
        // A row the real-time counter made: the full counts are added and its columns shown.
        TodayCase{"RowMadeByTheCounter", false, Row{0, 0, 0, 0, 7, 2}, {0, 0, 0, 0}, 2, 0,
                  {2, 0, 0, 1, 7, 2}, {2, 0, 0, 1}, listRow("2008-3-15", {"2", "0", "0", "1", "7", "2", "10"})},
        // History cleared by the browser since the last tally: fewer pages than the baseline add nothing and
        // never lower what was stored; the baselines follow the history down.
        TodayCase{"FewerPagesThanTheBaseline", false, Row{8, 0, 0, 1, 0, 0}, {8, 0, 0, 1}, 2, 0,
                  {8, 0, 0, 1, 0, 0}, {2, 0, 0, 1}, listRow("2008-3-15", {"8", "0", "0", "1", "0", "0", "1"})},
        // Two more pages after that add exactly two.
        TodayCase{"GrowthAfterFewerPages", false, Row{8, 0, 0, 1, 0, 0}, {2, 0, 0, 1}, 4, 0,
                  {10, 0, 0, 1, 0, 0}, {4, 0, 0, 1}, listRow("2008-3-15", {"10", "0", "0", "1", "0", "0", "1"})},
        // After a machine switch the whole counts go on top of what another computer stored.
        TodayCase{"AfterMachineSwitch", false, Row{5, 1, 1, 1, 0, 0}, {0, 0, 0, 0}, 2, 1,
                  {7, 1, 2, 2, 0, 0}, {2, 0, 1, 1}, listRow("2008-3-15", {"7", "1", "2", "2", "0", "0", "4"})},
        // Sweeper mode never touches the moves column nor its baseline.
        TodayCase{"SweeperLeavesMovesAlone", true, Row{5, 1, 9, 1, 3, 0}, {0, 0, 4, 0}, 2, 1,
                  {7, 1, 9, 2, 3, 0}, {2, 0, 4, 1}, listRow("2008-3-15", {"7", "1", "×", "2", "×", "×", "10"})}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DailyTallyTest, PastDayIsRaisedButNeverLowered)
{
    ledger.store(Yesterday, DayCounts{{5, 0, 0, 0, 4, 0}});
    answers(3, Yesterday);
    auto result = tally(Yesterday);
    EXPECT_EQ(std::get<QStringList>(result), listRow("2008-3-14", {"5", "0", "0", "0", "4", "0", "4"}));
    EXPECT_EQ(stored(Yesterday), (Row{5, 0, 0, 0, 4, 0}));

    answers(4, Yesterday);
    tally(Yesterday);
    EXPECT_EQ(stored(Yesterday), (Row{7, 0, 0, 0, 4, 0}));
    // Baselines belong to tallies of today only.
    EXPECT_EQ(ledger.baselines.size(), 0u);
}

TEST_F(DailyTallyTest, ThePageVisitedAgainLaterCountsForTheLaterDayOnly)
{
    // The history keeps one entry per address with its last visit.
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"), QDateTime(Today, QTime(8, 0)));
    tally(Yesterday);
    EXPECT_EQ(stored(Yesterday), (Row{0, 0, 0, 0, 0, 0}));
    tally(Today);
    EXPECT_EQ(stored(Today), (Row{1, 0, 0, 0, 0, 0}));
}

// A day of another month goes to the table of its own month, whatever month the program started in.
TEST_F(DailyTallyTest, ADayIsStoredInTheTableOfItsOwnMonth) {
    env.installEmptyWorkDb();
    FileLedger file(env.dir.path(), ThisComputer);
    const QDate february(2008, 2, 28);
    answers(2, february);
    visit(QStringLiteral("/m"), QStringLiteral("转移分类"), february);
    EXPECT_EQ(std::get<QStringList>(tally(february, true, &file)),
              listRow("2008-2-28", {"2", "0", "×", "0", "×", "×", "2"}));
    EXPECT_EQ(monthtables::rawRows(env.dir.path(), QStringLiteral("2月数据")).size(), 1u);
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), QStringLiteral("3月数据")), -1);

    // A day that an earlier version stored in the table of the month it started in grows there.
    monthtables::addRow(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-2-27"),
                        DayCounts{{1, 0, 0, 0, 3, 0}});
    answers(4, QDate(2008, 2, 27));
    EXPECT_EQ(std::get<QStringList>(tally(QDate(2008, 2, 27), false, &file)),
              listRow("2008-2-27", {"4", "0", "0", "0", "3", "0", "3"}));
    EXPECT_EQ(monthtables::rawRows(env.dir.path(), QStringLiteral("3月数据")).front().counts[DayColumn::Answers], 4);
    EXPECT_EQ(monthtables::rawRows(env.dir.path(), QStringLiteral("2月数据")).size(), 1u);
}

TEST_F(DailyTallyTest, AFailureStoresNothing) {
    answers(2);
    ledger.store(Today, DayCounts{{1, 0, 0, 0, 0, 0}});
    ledger.baselines[Today].values = {1, 0, 0, 0};
    for (const std::int32_t number : {ErrorNumber::CannotOpen, ErrorNumber::Timeout, ErrorNumber::ServerUnreachable}) {
        SCOPED_TRACE(number);
        // The ledger fails at once, or only when the tally stores.
        for (int skipped : {0, 1}) {
            ledger.failNext(number, 1, skipped);
            EXPECT_EQ(std::get<int>(tally(Today)), number);
            EXPECT_EQ(stored(Today), (Row{1, 0, 0, 0, 0, 0}));
            EXPECT_EQ(baselines(), (Baselines::Values{1, 0, 0, 0}));
        }
    }
    tally(Today);
    EXPECT_EQ(stored(Today), (Row{2, 0, 0, 0, 0, 0}));

    // The database file gone.
    env.installEmptyWorkDb();
    FileLedger file(env.dir.path(), ThisComputer);
    QFile::remove(workDbPath(env.dir.path()));
    EXPECT_EQ(std::get<int>(tally(Today, false, &file)), ErrorNumber::CannotOpen);
    EXPECT_FALSE(QFile::exists(workDbPath(env.dir.path())));
}

// Once an empty value stopped a tally, mending the value must not make the next tally add the day's growth
// twice: nothing was stored, and no baseline moved.
TEST_F(DailyTallyTest, AnEmptyValueStopsTheTallyBeforeAnythingChanges)
{
    ledger.store(Today, DayCounts{{1, 0, 0, 0, 0, 0}});
    ledger.days[Today].empty.set(static_cast<std::size_t>(DayColumn::Featured));
    answers(3);
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::NullValue);
    EXPECT_EQ(stored(Today), (Row{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(baselines(), (Baselines::Values{0, 0, 0, 0}));
    // Sweeper mode does not show the featured answers: nothing stops it.
    EXPECT_TRUE(std::holds_alternative<QStringList>(tally(Today, true)));

    ledger.days[Today].empty.reset();
    tally(Today);
    tally(Today);
    EXPECT_EQ(stored(Today), (Row{4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(baselines(), (Baselines::Values{3, 0, 0, 0}));
}

// The other program holds the database past the wait: nothing is stored, and the next tally stores the growth
// exactly once.
TEST_F(DailyTallyTest, ABusyDatabaseStoresNothingAndTheNextTallyStoresOnce)
{
    env.installEmptyWorkDb();
    FileLedger file(env.dir.path(), ThisComputer);
    answers(3);
    {
        sqlite3* other = nullptr;
        sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &other);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        FileLedger impatient(env.dir.path(), ThisComputer, 50);
        EXPECT_EQ(std::get<int>(tally(Today, false, &impatient)), ErrorNumber::Timeout);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    EXPECT_EQ(stored(Today, &file), std::nullopt);
    tally(Today, false, &file);
    tally(Today, false, &file);
    EXPECT_EQ(stored(Today, &file), (Row{3, 0, 0, 0, 0, 0}));
}

// This computer's baselines are reset (the history cleared, a machine switch) while a tally reads the history. The
// pages the tally read belong to the baselines it began with; the reset ones stay for the next tally. Nothing is
// added twice and nothing is lost.
TEST_F(DailyTallyTest, AResetWhileATallyReadsTheHistoryCountsEveryPageOnce) {
    const struct {
        const char* name;
        bool clearBeforeReading; // the history is cleared before the tally reads it, else after (a snapshot)
        bool clear;              // false: a machine switch, which clears nothing
        Row afterRace;
        Baselines::Values baselinesAfterRace;
        Row afterNextTally; // after two new pages and one more tally
    } cases[] = {
        {"history cleared while read from a snapshot",
         false,
         true,
         {45, 0, 0, 0, 0, 0},
         {0, 0, 0, 0},
         {47, 0, 0, 0, 0, 0}},
        {"history cleared before it was read", true, true, {40, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, {42, 0, 0, 0, 0, 0}},
        // The switch says that the ledger holds none of this computer's day: the next tally adds all of it.
        {"machine switch", false, false, {45, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, {92, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ledger.clear();
        history.records.clear();
        ledger.store(Today, DayCounts{{40, 0, 0, 0, 0, 0}});
        ledger.baselines[Today].values = {40, 0, 0, 0};
        answers(45);
        history.onDayReading = [&] {
            if (c.clear && c.clearBeforeReading)
                history.records.clear();
            ledger.resetBaselines(Today);
        };
        tally(Today);
        history.onDayReading = nullptr;
        if (c.clear)
            history.records.clear();
        EXPECT_EQ(stored(Today), c.afterRace);
        EXPECT_EQ(baselines(), c.baselinesAfterRace);

        answers(2);
        tally(Today);
        EXPECT_EQ(stored(Today), c.afterNextTally);
    }
}

// A day at a change of the clocks: the pages last visited between its two local midnights, 23 hours apart,
// count for it, each by the offset in force at its visit, whatever the season of the tally.
TEST_F(DailyTallyTest, ADayAtAClockChangeHasItsOwnVisits)
{
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
    const QDate change(2008, 3, 9); // 02:00 became 03:00
    const auto at = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
    };
    history.visit(Site + QStringLiteral("/q/a"), QStringLiteral("回答成功"), at(2008, 3, 9, 4, 59));  // 23:59 the day before
    history.visit(Site + QStringLiteral("/q/b"), QStringLiteral("回答成功"), at(2008, 3, 9, 5, 0));   // 00:00
    history.visit(Site + QStringLiteral("/q/c"), QStringLiteral("回答成功"), at(2008, 3, 9, 7, 30));  // 03:30 after the change
    history.visit(Site + QStringLiteral("/q/d"), QStringLiteral("回答成功"), at(2008, 3, 10, 3, 59)); // 23:59
    history.visit(Site + QStringLiteral("/q/e"), QStringLiteral("回答成功"), at(2008, 3, 10, 4, 0));  // 00:00 the day after
    HistoryCollection collection(history);
    DailyTally t(collection, siteBaseUrl(settings), settings, ledger, cancel);
    EXPECT_EQ(t.walk(change, false).answers, 3);
    EXPECT_EQ(t.walk(change.addDays(-1), false).answers, 1);
    EXPECT_EQ(t.walk(change.addDays(1), false).answers, 1);
    // A summer visit at 00:30 is that day's also when the tally runs in winter.
    history.visit(Site + QStringLiteral("/q/f"), QStringLiteral("回答成功"), at(2008, 7, 15, 4, 30));
    EXPECT_EQ(t.walk(QDate(2008, 7, 15), false).answers, 1);
    EXPECT_EQ(t.walk(QDate(2008, 7, 14), false).answers, 0);
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    tzset();
}

TEST_F(DailyTallyTest, NoBrowserProfileChangesNothing)
{
    history.failAtStart = true;
    history.failure = ErrorNumber::NoBrowserProfile;
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::NoBrowserProfile);
    EXPECT_EQ(stored(Today), std::nullopt);
    EXPECT_EQ(ledger.changes, 0);
}

// Earlier versions kept the day's baselines in the settings file, with a record of a tally that had stored its
// counts under a mark but not yet written its baselines. They are taken over once for their day, then removed.
TEST_F(DailyTallyTest, BaselinesOfAnEarlierVersionAreTakenOverOnce) {
    const struct {
        const char* name;
        const char* signInDay;
        std::array<const char*, 4> kept; // LastNum1 to LastNum4
        const char* record;              // LastTally, or nothing
        bool markStored;
        std::optional<Baselines::Values> inLedger; // today's baselines the ledger holds already
        Row after;                                 // after a tally of 7 answer pages on a stored 5
    } cases[] = {
        {"baselines of today", "2008-3-15", {"5", "0", "0", "0"}, nullptr, false, std::nullopt, {7, 0, 0, 0, 0, 0}},
        {"a tally's counts stored under its mark",
         "2008-3-15",
         {"3", "0", "0", "0"},
         "m1|2008-3-15|5|0||0",
         true,
         std::nullopt,
         {7, 0, 0, 0, 0, 0}},
        {"a tally's counts not stored",
         "2008-3-15",
         {"3", "0", "0", "0"},
         "m2|2008-3-15|5|0||0",
         false,
         std::nullopt,
         {9, 0, 0, 0, 0, 0}},
        {"baselines of another day",
         "2008-3-14",
         {"5", "0", "0", "0"},
         nullptr,
         false,
         std::nullopt,
         {12, 0, 0, 0, 0, 0}},
        {"the ledger holds today's already",
         "2008-3-15",
         {"1", "0", "0", "0"},
         nullptr,
         false,
         Baselines::Values{6, 0, 0, 0},
         {6, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ledger.clear();
        history.records.clear();
        ledger.store(Today, DayCounts{{5, 0, 0, 0, 0, 0}});
        if (c.inLedger)
            ledger.baselines[Today].values = *c.inLedger;
        if (c.markStored)
            ledger.earlierMarks.insert(QString::fromLatin1(c.record).section(QLatin1Char('|'), 0, 0));
        settings.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QString::fromLatin1(c.signInDay));
        for (int k = 1; k <= 4; ++k)
            settings.write(QStringLiteral("setup"), QStringLiteral("LastNum%1").arg(k),
                           QString::fromLatin1(c.kept[static_cast<std::size_t>(k - 1)]));
        if (c.record)
            settings.write(QStringLiteral("setup"), QStringLiteral("LastTally"), QString::fromLatin1(c.record));
        answers(7);
        tally(Today);
        tally(Today);
        EXPECT_EQ(stored(Today), c.after);
        for (const char* key : {"LastNum1", "LastNum2", "LastNum3", "LastNum4", "LastTally"})
            EXPECT_EQ(settings.read(QStringLiteral("setup"), QString::fromLatin1(key)), SettingsFile::Missing) << key;
        EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("LastQdDate")),
                  QString::fromLatin1(c.signInDay));
    }
}

// A settings file that cannot be written costs no count: the baselines are in the ledger. Baselines an earlier
// version left there are taken over at every tally, which changes nothing after the first.
TEST_F(DailyTallyTest, ASettingsFileThatCannotBeWrittenCostsNoCount) {
    env.installEmptyWorkDb();
    settings.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2008-3-15"));
    settings.write(QStringLiteral("setup"), QStringLiteral("LastNum1"), QStringLiteral("2"));
    FileLedger(env.dir.path(), ThisComputer).changeDay(Today, [](const DayState&) {
        return DayChange().add(DayColumn::Answers, 2);
    });
    answers(3);
    shareWithUnprivileged(env.dir.path());
    QFile::setPermissions(env.path(QStringLiteral("qdsetup.ini")),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const int outcome = runUnprivileged([this] {
        FileLedger file(env.dir.path(), ThisComputer);
        for (int i = 0; i < 3; ++i) {
            if (!std::holds_alternative<QStringList>(tally(Today, false, &file)))
                return 1;
            answers(1);
        }
        return 0;
    });
    EXPECT_EQ(outcome, 0);
    // Two stored, and one page more before each of the three tallies.
    const FileLedger file(env.dir.path(), ThisComputer);
    EXPECT_EQ(stored(Today, &file), (Row{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("LastNum1")), QStringLiteral("2"));
}

// Tallies of today killed at random moments: whatever step the kill interrupted, the day ends with its pages
// counted exactly once, with no step of any kind at the next start.
TEST_F(DailyTallyTest, KilledTalliesNeverCountTwiceNorLose)
{
    constexpr int Kills = 100;
    env.installEmptyWorkDb();
    FileLedger file(env.dir.path(), ThisComputer);
    // How long one tally that stores something takes here, so that the kills fall inside tallies.
    answers(1);
    QElapsedTimer timer;
    timer.start();
    tally(Today, false, &file);
    const auto tallyUs = std::max<qint64>(timer.nsecsElapsed() / 1000, 200);

    std::mt19937 random(20081215);
    std::uniform_int_distribution<qint64> delayUs(0, tallyUs * 3 / 2);
    int lost = 0;
    int doubled = 0;
    for (int trial = 0; trial < Kills; ++trial) {
        // A page more since the last tally: the killed tally has growth to store.
        answers(1);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tally(Today, false, &file);
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // The restarted program's next tally.
        const auto result = tally(Today, false, &file);
        const int pages = trial + 2;
        const int answersStored = stored(Today, &file).value_or(Row{})[0];
        lost += !std::holds_alternative<QStringList>(result) || answersStored < pages;
        doubled += answersStored > pages;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(monthtables::rawRows(env.dir.path(), QStringLiteral("3月数据")).size(), 1u);
}

} // namespace
