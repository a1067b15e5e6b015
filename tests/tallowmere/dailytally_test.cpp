#include "curlhistory.h"
#include "dailytally.h"
#include "fakehistory.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "workconnection.h"
#include "workerror.h"
#include "workrowset.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <optional>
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
    std::variant<QStringList, int> tally(const QDate& day, bool sweeper = false)
    {
        rows.clear();
        CURLHistory collection(history);
        DailyTally t(collection, settings, env.dir.path(), March, {nullptr, [this](const QStringList& r) { rows << r; }});
        try {
            t.run(day, day == Today, sweeper);
        } catch (const WorkError& e) {
            return e.number();
        }
        EXPECT_EQ(rows.size(), 8);
        return rows;
    }

    std::optional<Row> stored(const QDate& day)
    {
        WorkConnection conn(rowConnectionString(env.dir.path()));
        WorkRowSet rs;
        rs.Open(QStringLiteral("SELECT * FROM [3月数据] where 统计日期='%1-%2-%3'")
                    .arg(day.year())
                    .arg(day.month())
                    .arg(day.day()),
                conn, CursorType::Keyset, LockType::ReadOnly);
        if (rs.Eof())
            return std::nullopt;
        Row row{};
        for (int c = 1; c <= 6; ++c)
            row[c - 1] = rs.intValue(c);
        return row;
    }
    void store(const QDate& day, const Row& row)
    {
        execSql(workDbPath(env.dir.path()),
                QStringLiteral("INSERT INTO [3月数据] VALUES ('%1-%2-%3', %4, %5, %6, %7, %8, %9)")
                    .arg(day.year())
                    .arg(day.month())
                    .arg(day.day())
                    .arg(row[0])
                    .arg(row[1])
                    .arg(row[2])
                    .arg(row[3])
                    .arg(row[4])
                    .arg(row[5]));
    }
    int rowCount()
    {
        WorkConnection conn(rowConnectionString(env.dir.path()));
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(conn.handle(), "SELECT count(*) FROM [3月数据]", -1, &st, nullptr);
        sqlite3_step(st);
        const int n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }

    TestEnvironment env;
    SettingsFile settings;
    FakeHistory history;
    QStringList rows;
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
    visit(QStringLiteral("/z/UserSolvedQuestion,$1"), QStringLiteral("回答成功"));  // an answer and a deletion
    visit(QStringLiteral("/z/UserPendingQuestion,$2"), QString());
    visit(QStringLiteral("/z/usersolvedquestion,$3"), QStringLiteral("x"));          // letter case differs
    visit(QStringLiteral("/q/old"), QStringLiteral("回答成功"), Yesterday);           // another day
    history.visit(QStringLiteral("http://other.example/q"), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 0)));
    history.visit(QStringLiteral("https://ask.vardune.com/q"), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 0)));
    history.records.push_back({std::nullopt, QStringLiteral("回答成功"), FakeHistory::fileTime(QDateTime(Today, QTime(1, 0))), 0, 0, 0});

    CURLHistory collection(history);
    DailyTally t(collection, settings, env.dir.path(), March, {});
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
    std::optional<Row> before;                 // the day's row before the tally
    std::array<const char*, 4> baselines;      // LastNum1 to LastNum4 before the tally
    int answerPages;
    int movePages;
    Row after;                                 // the row after the tally
    std::array<const char*, 4> baselinesAfter;
    QStringList shown;
};

class TallyTodayCases : public DailyTallyTest, public ::testing::WithParamInterface<TodayCase> {};

TEST_P(TallyTodayCases, FoldsTheCountsIntoTheDaysRow)
{
    const TodayCase& c = GetParam();
    if (c.before)
        store(Today, *c.before);
    for (int k = 1; k <= 4; ++k)
        settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum%1").arg(k), QString::fromLatin1(c.baselines[k - 1]));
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

INSTANTIATE_TEST_SUITE_P(
    Cases, TallyTodayCases,
    ::testing::Values(
        // First tally of the day: a new row, baselines equal to the counts, "0" for the other program's columns.
        TodayCase{"FirstOfTheDay", false, std::nullopt, {"0", "0", "0", "0"}, 3, 1, {3, 0, 1, 1, 0, 0},
                  {"3", "0", "1", "1"}, listRow("2008-3-15", {"3", "0", "1", "1", "0", "0", "2"})},
        TodayCase{"FirstOfTheDaySweeper", true, std::nullopt, {"0", "0", "7", "0"}, 3, 1, {3, 0, 0, 1, 0, 0},
                  {"3", "0", "7", "1"}, listRow("2008-3-15", {"3", "0", "×", "1", "×", "×", "4"})},
        // Two more answer pages since the last tally: the column grows by exactly two.
        TodayCase{"SecondTallyAddsOnlyTheGrowth", false, Row{10, 0, 4, 6, 0, 0}, {"3", "0", "1", "1"}, 5, 1,
                  {12, 0, 4, 6, 0, 0}, {"5", "0", "1", "1"}, listRow("2008-3-15", {"12", "0", "4", "6", "0", "0", "10"})},
        // A row the real-time counter made: the full counts are added and its columns shown.
        TodayCase{"RowMadeByTheCounter", false, Row{0, 0, 0, 0, 7, 2}, {"0", "0", "0", "0"}, 2, 0, {2, 0, 0, 1, 7, 2},
                  {"2", "0", "0", "1"}, listRow("2008-3-15", {"2", "0", "0", "1", "7", "2", "10"})},
        // History cleared since the last tally: fewer pages than the baseline lower the stored value.
        TodayCase{"HistoryClearedDuringTheDay", false, Row{8, 0, 0, 1, 0, 0}, {"8", "0", "0", "1"}, 2, 0,
                  {2, 0, 0, 1, 0, 0}, {"2", "0", "0", "1"}, listRow("2008-3-15", {"2", "0", "0", "1", "0", "0", "1"})},
        // After a machine switch the whole counts go on top of what another computer stored.
        TodayCase{"AfterMachineSwitch", false, Row{5, 1, 1, 1, 0, 0}, {"0", "0", "0", "0"}, 2, 1, {7, 1, 2, 2, 0, 0},
                  {"2", "0", "1", "1"}, listRow("2008-3-15", {"7", "1", "2", "2", "0", "0", "4"})},
        // Sweeper mode never touches the moves column nor its baseline.
        TodayCase{"SweeperLeavesMovesAlone", true, Row{5, 1, 9, 1, 3, 0}, {"0", "0", "4", "0"}, 2, 1,
                  {7, 1, 9, 2, 3, 0}, {"2", "0", "4", "1"}, listRow("2008-3-15", {"7", "1", "×", "2", "×", "×", "10"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DailyTallyTest, PastDayIsRaisedButNeverLowered)
{
    store(Yesterday, {5, 0, 0, 0, 4, 0});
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
    store(Today, {1, 0, 0, 0, 0, 0});
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum2"), QStringLiteral("error"));
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::TypeMismatch);
    EXPECT_EQ(stored(Today), (Row{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(baseline(1), QStringLiteral("1"));

    // An empty value in the row.
    execSql(workDbPath(env.dir.path()), QStringLiteral("UPDATE [3月数据] SET [回答问题] = NULL"));
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum2"), QStringLiteral("0"));
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::NullValue);

    // The month table gone: the new row cannot be stored, so the baselines stay as they were.
    execSql(workDbPath(env.dir.path()), QStringLiteral("DROP TABLE [3月数据]"));
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::TableMissing);
    EXPECT_EQ(baseline(1), QStringLiteral("1"));

    // The database file gone.
    QFile::remove(workDbPath(env.dir.path()));
    EXPECT_EQ(std::get<int>(tally(Today)), ErrorNumber::CannotOpen);
    EXPECT_FALSE(QFile::exists(workDbPath(env.dir.path())));
}

TEST_F(DailyTallyTest, AStoreThatFailsLeavesTheBaselinesForTheNextTally)
{
    answers(3);
    // Make the store fail after the look-up: the table refuses new rows.
    execSql(workDbPath(env.dir.path()),
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON [3月数据] BEGIN SELECT RAISE(ABORT, 'full'); END"));
    const auto failed = tally(Today);
    ASSERT_TRUE(std::holds_alternative<int>(failed));
    EXPECT_EQ(baseline(1), QStringLiteral("0"));
    execSql(workDbPath(env.dir.path()), QStringLiteral("DROP TRIGGER refuse"));
    tally(Today);
    EXPECT_EQ(stored(Today), (Row{3, 0, 0, 0, 0, 0}));
}

} // namespace
