#include "curlhistory.h"
#include "dailytally.h"
#include "daystore.h"
#include "fakehistoryservice.h"
#include "monthtables.h"
#include "settingsfile.h"
#include "tallybaselines.h"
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
const QString March = QStringLiteral("3月数据");

using Row = std::array<int, 6>; // columns 1 to 6

class DailyTallyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.installEmptyWorkDb();
        env.createMonthTable();
        settings.SetIniFile(env.path(QStringLiteral("qdsetup.ini")));
        resetBaselines();
    }

    void resetBaselines()
    {
        for (int k = 1; k <= 4; ++k)
            settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum%1").arg(k), QStringLiteral("0"));
    }
    QString baseline(int k) { return settings.ReadIni(QStringLiteral("setup"), QStringLiteral("LastNum%1").arg(k)); }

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

    // Runs a tally; returns the list row it showed, or the error number.
    std::variant<QStringList, int> tally(const QDate& day, bool sweeper = false, const DayStore* with = nullptr)
    {
        CURLHistory collection(history);
        DailyTally t(collection, settings, with ? *with : store, March, cancel);
        const TallyResult result = t.run(day, day == Today, sweeper);
        if (result.error != 0)
            return result.error;
        EXPECT_EQ(result.row.size(), 8);
        return result.row;
    }

    std::optional<Row> stored(const QDate& day)
    {
        const auto row = store.readDay(March, dateText(day));
        if (!row)
            return std::nullopt;
        return row->counts.values;
    }
    void storeRow(const QDate& day, const Row& row)
    {
        monthtables::addRow(env.dir.path(), March, dateText(day), DayCounts{row});
    }
    int rowCount() { return monthtables::rowCount(env.dir.path(), March); }
    static QString dateText(const QDate& day)
    {
        return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
    }

    TestEnvironment env;
    DayStore store{env.dir.path()};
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
    history.records.push_back({std::nullopt, QStringLiteral("回答成功"),
                               FakeHistoryService::fileTime(QDateTime(Today, QTime(1, 0))), 0, 0, 0});

    CURLHistory collection(history);
    DailyTally t(collection, settings, store, March, cancel);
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
    std::optional<Row> before;            // the day's row before the tally
    std::array<const char*, 4> baselines; // LastNum1 to LastNum4 before the tally
    int answerPages;
    int movePages;
    Row after; // the row after the tally
    std::array<const char*, 4> baselinesAfter;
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
        storeRow(Today, *c.before);
    for (int k = 1; k <= 4; ++k)
        settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum%1").arg(k),
                          QString::fromLatin1(c.baselines[k - 1]));
    answers(c.answerPages);
    for (int i = 0; i < c.movePages; ++i)
        visit(QStringLiteral("/m/%1").arg(i), QStringLiteral("已转移分类 "));
    visit(QStringLiteral("/z/UserPendingQuestion,$9"), QStringLiteral("删除"));

    const auto result = tally(Today, c.sweeper);
    ASSERT_TRUE(std::holds_alternative<QStringList>(result)) << std::get<int>(result);
    EXPECT_EQ(std::get<QStringList>(result), c.shown);
    EXPECT_EQ(stored(Today), c.after);
    EXPECT_EQ(rowCount(), 1);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(baseline(k), QString::fromLatin1(c.baselinesAfter[k - 1])) << "LastNum" << k;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TallyTodayCases,
    ::testing::Values(
        // First tally of the day: a new row, baselines equal to the counts, "0" for the other program's columns.
        TodayCase{"FirstOfTheDay", false, std::nullopt, {"0", "0", "0", "0"}, 3, 1,
                  {3, 0, 1, 1, 0, 0}, {"3", "0", "1", "1"}, listRow("2008-3-15", {"3", "0", "1", "1", "0", "0", "2"})},
        TodayCase{"FirstOfTheDaySweeper", true, std::nullopt, {"0", "0", "7", "0"}, 3, 1,
                  {3, 0, 0, 1, 0, 0}, {"3", "0", "7", "1"}, listRow("2008-3-15", {"3", "0", "×", "1", "×", "×", "4"})},
        // Two more answer pages since the last tally: the column grows by exactly two.
        TodayCase{"SecondTallyAddsOnlyTheGrowth", false, Row{10, 0, 4, 6, 0, 0}, {"3", "0", "1", "1"}, 5, 1,
                  {12, 0, 4, 6, 0, 0}, {"5", "0", "1", "1"}, listRow("2008-3-15", {"12", "0", "4", "6", "0", "0", "10"})},
        // A row the real-time counter made: the full counts are added and its columns shown.
        TodayCase{"RowMadeByTheCounter", false, Row{0, 0, 0, 0, 7, 2}, {"0", "0", "0", "0"}, 2, 0,
                  {2, 0, 0, 1, 7, 2}, {"2", "0", "0", "1"}, listRow("2008-3-15", {"2", "0", "0", "1", "7", "2", "10"})},
        // History cleared by the browser since the last tally: fewer pages than the baseline add nothing and
        // never lower what was stored; the baselines follow the history down.
        TodayCase{"FewerPagesThanTheBaseline", false, Row{8, 0, 0, 1, 0, 0}, {"8", "0", "0", "1"}, 2, 0,
                  {8, 0, 0, 1, 0, 0}, {"2", "0", "0", "1"}, listRow("2008-3-15", {"8", "0", "0", "1", "0", "0", "1"})},
        // Two more pages after that add exactly two.
        TodayCase{"GrowthAfterFewerPages", false, Row{8, 0, 0, 1, 0, 0}, {"2", "0", "0", "1"}, 4, 0,
                  {10, 0, 0, 1, 0, 0}, {"4", "0", "0", "1"}, listRow("2008-3-15", {"10", "0", "0", "1", "0", "0", "1"})},
        // After a machine switch the whole counts go on top of what another computer stored.
        TodayCase{"AfterMachineSwitch", false, Row{5, 1, 1, 1, 0, 0}, {"0", "0", "0", "0"}, 2, 1,
                  {7, 1, 2, 2, 0, 0}, {"2", "0", "1", "1"}, listRow("2008-3-15", {"7", "1", "2", "2", "0", "0", "4"})},
        // Sweeper mode never touches the moves column nor its baseline.
        TodayCase{"SweeperLeavesMovesAlone", true, Row{5, 1, 9, 1, 3, 0}, {"0", "0", "4", "0"}, 2, 1,
                  {7, 1, 9, 2, 3, 0}, {"2", "0", "4", "1"}, listRow("2008-3-15", {"7", "1", "×", "2", "×", "×", "10"})}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DailyTallyTest, PastDayIsRaisedButNeverLowered)
{
    storeRow(Yesterday, {5, 0, 0, 0, 4, 0});
    answers(3, Yesterday);
    auto result = tally(Yesterday);
    EXPECT_EQ(std::get<QStringList>(result), listRow("2008-3-14", {"5", "0", "0", "0", "4", "0", "4"}));
    EXPECT_EQ(stored(Yesterday), (Row{5, 0, 0, 0, 4, 0}));

    answers(4, Yesterday);
    tally(Yesterday);
    EXPECT_EQ(stored(Yesterday), (Row{7, 0, 0, 0, 4, 0}));
    // The baselines belong to today only.
    EXPECT_EQ(baseline(1), QStringLiteral("0"));
}

TEST_F(DailyTallyTest, PastDayOfLastMonthIsStoredInThisMonthsTable)
{
    const QDate february(2008, 2, 28);
    answers(2, february);
    visit(QStringLiteral("/m"), QStringLiteral("转移分类"), february);
    auto result = tally(february, true);
    EXPECT_EQ(std::get<QStringList>(result), listRow("2008-2-28", {"2", "0", "×", "0", "×", "×", "2"}));
    EXPECT_EQ(stored(february), (Row{2, 0, 0, 0, 0, 0}));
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

TEST_F(DailyTallyTest, FailuresCarryTheirNumbersAndKeepTheBaselines)
{
    answers(2);
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum1"), QStringLiteral("1"));

    // No baseline that reads as a number: nothing is stored.
    storeRow(Today, {1, 0, 0, 0, 0, 0});
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum2"), QStringLiteral("error"));
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::TypeMismatch);
    EXPECT_EQ(stored(Today), (Row{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(baseline(1), QStringLiteral("1"));

    // The month table gone: nothing can be stored, so the baselines stay as they were.
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum2"), QStringLiteral("0"));
    monthtables::dropTable(env.dir.path(), March);
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::TableMissing);
    EXPECT_EQ(baseline(1), QStringLiteral("1"));

    // The database file gone.
    QFile::remove(workDbPath(env.dir.path()));
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::CannotOpen);
    EXPECT_FALSE(QFile::exists(workDbPath(env.dir.path())));
    EXPECT_EQ(baseline(1), QStringLiteral("1"));
}

// Once an empty value stopped a tally, mending the value must not make the next tally add the day's growth
// twice: nothing was stored, and no baseline moved.
TEST_F(DailyTallyTest, AnEmptyValueStopsTheTallyBeforeAnythingChanges)
{
    storeRow(Today, {1, 0, 0, 0, 0, 0});
    monthtables::emptyValue(env.dir.path(), March, QStringLiteral("2008-3-15"), DayColumn::Featured);
    answers(3);
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::NullValue);
    EXPECT_EQ(store.readDay(March, QStringLiteral("2008-3-15"))->counts[DayColumn::Answers], 1);
    EXPECT_EQ(baseline(1), QStringLiteral("0"));

    store.changeDay(March, QStringLiteral("2008-3-15"),
                    [](const auto&) { return DayChange().set(DayColumn::Featured, 0); });
    tally(Today);
    tally(Today);
    EXPECT_EQ(stored(Today), (Row{4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(baseline(1), QStringLiteral("3"));
}

// The other program holds the database past the wait: nothing is stored, the baselines stay, and the next
// tally stores the growth exactly once.
TEST_F(DailyTallyTest, ABusyDatabaseStoresNothingAndTheNextTallyStoresOnce)
{
    answers(3);
    {
        sqlite3* other = nullptr;
        sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &other);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const DayStore impatient(env.dir.path(), 50);
        EXPECT_EQ(std::get<int>(tally(Today, false, &impatient)), ErrorNumber::Timeout);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    EXPECT_EQ(stored(Today), std::nullopt);
    EXPECT_EQ(baseline(1), QStringLiteral("0"));
    tally(Today);
    tally(Today);
    EXPECT_EQ(stored(Today), (Row{3, 0, 0, 0, 0, 0}));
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
    CURLHistory collection(history);
    DailyTally t(collection, settings, store, March, cancel);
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
    EXPECT_EQ(baseline(1), QStringLiteral("0"));
}

// A settings file the program cannot write: the tally could not keep its baselines, so it stores nothing,
// rather than adding the whole day again at every tally.
TEST_F(DailyTallyTest, ASettingsFileThatCannotBeWrittenStoresNothing)
{
    answers(3);
    shareWithUnprivileged(env.dir.path());
    QFile::setPermissions(env.path(QStringLiteral("qdsetup.ini")),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const int outcome = runUnprivileged([this] {
        const auto first = tally(Today);
        const auto second = tally(Today);
        if (!std::holds_alternative<int>(first) || std::get<int>(first) != ErrorNumber::SettingsNotWritable)
            return 1;
        if (!std::holds_alternative<int>(second) || std::get<int>(second) != ErrorNumber::SettingsNotWritable)
            return 2;
        return stored(Today) ? 3 : 0;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(stored(Today), std::nullopt);
}

// A tally that a crash stopped between storing its counts and writing its baselines left its record: the next
// tally writes the baselines from it when the database holds its mark, and drops it when not.
TEST_F(DailyTallyTest, TheNextTallySettlesWhatACrashLeft)
{
    const struct {
        const char* name;
        bool markStored;
        const char* recordDay;
        Row storedBefore;
        Row storedAfter;
        const char* baselineAfter;
    } cases[] = {
        {"counts stored, baselines not written", true, "2008-3-15", {5, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, "5"},
        {"counts not stored", false, "2008-3-15", {0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, "5"},
        {"record of another day", true, "2008-3-14", {0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment fresh;
        fresh.installEmptyWorkDb();
        fresh.createMonthTable();
        SettingsFile ini;
        ini.SetIniFile(fresh.path(QStringLiteral("qdsetup.ini")));
        TallyBaselines baselines(ini);
        ASSERT_TRUE(baselines.reset(QStringLiteral("2008-3-15")));
        const DayStore freshStore(fresh.dir.path());
        const QString mark = QStringLiteral("mark-%1").arg(c.markStored);
        freshStore.changeDay(March, QStringLiteral("2008-3-15"),
                             [&](const auto&) { return DayChange().set(DayColumn::Answers, c.storedBefore[0]); },
                             {{}, c.markStored ? mark : QString()});
        ASSERT_TRUE(baselines.announce({mark, QString::fromLatin1(c.recordDay), {5, 0, 0, 0}}));

        FakeHistoryService pages;
        for (int i = 0; i < 5; ++i)
            pages.visit(Site + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"),
                        QDateTime(Today, QTime(9, 0)));
        CURLHistory collection(pages);
        const std::atomic<bool> cancel{false};
        const TallyResult result = DailyTally(collection, ini, freshStore, March, cancel).run(Today, true, false);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(freshStore.readDay(March, QStringLiteral("2008-3-15"))->counts.values, c.storedAfter);
        EXPECT_EQ(ini.ReadIni(QStringLiteral("setup"), QStringLiteral("LastNum1")),
                  QString::fromLatin1(c.baselineAfter));
        EXPECT_EQ(baselines.pending(), std::nullopt);
    }
}

// Tallies of today killed at random moments, each followed by a restart: whatever step the kill interrupted,
// the day ends with its pages counted exactly once.
TEST_F(DailyTallyTest, KilledTalliesNeverCountTwiceNorLose)
{
    constexpr int Kills = 40;
    // How long one tally that stores something takes here, so that the kills fall inside tallies.
    answers(1);
    QElapsedTimer timer;
    timer.start();
    tally(Today);
    const auto tallyUs = std::max<qint64>(timer.nsecsElapsed() / 1000, 200);

    std::mt19937 random(20081215);
    std::uniform_int_distribution<qint64> delayUs(0, tallyUs * 3 / 2);
    int wrong = 0;
    for (int trial = 0; trial < Kills; ++trial) {
        // A page more since the last tally: the killed tally has growth to store.
        answers(1);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tally(Today);
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // The restarted program's next tally settles what the kill left.
        const auto result = tally(Today);
        const int pages = trial + 2;
        if (!std::holds_alternative<QStringList>(result) || stored(Today) != Row{pages, 0, 0, 0, 0, 0})
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(rowCount(), 1);
}

} // namespace
