/*
 * Tests PastRetrieval over a FileLedger. Rows are written straight into month tables, then a date
 * range is retrieved in normal or sweeper mode. The checks cover the listed rows, the grand total,
 * the day reached and the error number. Each day is one list row: seven "×" cells when nothing is
 * stored for it, otherwise six counts and the day's total. A complete list ends with a totals row.
 * The fixture's run copies the result into members and moves `first` to the day reached.
 */
#include "datetext.h"
#include "fileledger.h"
#include "monthtables.h"
#include "pastretrieval.h"
#include "testenvironment.h"
#include "workerror.h"

#include <QFile>

#include <gtest/gtest.h>

#include <array>

namespace {

class PastRetrievalTest : public ::testing::Test {
protected:
    void SetUp() override { env.installEmptyWorkDb(); }
    // A row for `date` in the table of its own month, or in `table`.
    void store(const QString& date, const QString& values, QString table = {}) {
        DayCounts counts;
        const QStringList parts = values.split(QStringLiteral(", "));
        for (int c = 0; c < parts.size(); ++c)
            counts.values[static_cast<std::size_t>(c)] = parts.at(c).toInt();
        // With no table given, the month comes from the date's second dash-separated field:
        // "2008-3-2" gives 3 and so the table "3月数据", and toInt also turns a padded "03" into 3.
        if (table.isEmpty())
            table = QString::number(date.section(QLatin1Char('-'), 1, 1).toInt()) + QStringLiteral("月数据");
        monthtables::addRow(env.dir.path(), table, date, counts);
    }
    // Runs a retrieval; `first` moves to the last day listed, as the window's first picker does.
    qint64 run(QDate& first, const QDate& last, bool sweeper) {
        // Each call makes a fresh PastRetrieval over the fixture's ledger and copies its rows into
        // the member so tests can index them afterwards.
        const RetrievalResult result = PastRetrieval(ledger).run(first, last, sweeper);
        rows.clear();
        for (qsizetype i = 0; i < result.rows.size(); ++i)
            rows << result.rows.at(i);
        // Because `first` becomes the day reached, a test that runs again must set it back first,
        // as the later runs here do.
        first = result.reached;
        error = result.error;
        return result.grandTotal;
    }
    static QStringList row(const QString& text, const char* cells)
    {
        return QStringList{text} + QString::fromUtf8(cells).split(QLatin1Char(' '));
    }

    TestEnvironment env;
    // Reads the environment's work database as ThisComputer; a test that needs another folder
    // builds its own FileLedger.
    FileLedger ledger{env.dir.path(), ThisComputer};
    QList<QStringList> rows;
    int error = 0;
};

TEST_F(PastRetrievalTest, TenDaysWithThreeRowsInBothModes)
{
    store(QStringLiteral("2008-3-2"), QStringLiteral("5, 2, 3, 4, 1, 0"));
    store(QStringLiteral("2008-3-5"), QStringLiteral("1, 1, 1, 1, 1, 1"));
    store(QStringLiteral("2008-3-9"), QStringLiteral("0, 3, 0, 2, 0, 7"));

    QDate first(2008, 3, 1);
    // The normal total adds the last four count columns, leaving out answers and reports:
    // 3+4+1+0=8 for the 2nd, 1+1+1+1=4 for the 5th, 0+2+0+7=9 for the 9th.
    EXPECT_EQ(run(first, QDate(2008, 3, 10), false), 8 + 4 + 9);
    EXPECT_EQ(first, QDate(2008, 3, 10));
    // Ten days from the 1st to the 10th, one row each, then the totals row.
    ASSERT_EQ(rows.size(), 11);
    EXPECT_EQ(rows[0], row(QStringLiteral("2008-3-1"), "× × × × × × ×"));
    EXPECT_EQ(rows[1], row(QStringLiteral("2008-3-2"), "5 2 3 4 1 0 8"));
    EXPECT_EQ(rows[4], row(QStringLiteral("2008-3-5"), "1 1 1 1 1 1 4"));
    EXPECT_EQ(rows[9], row(QStringLiteral("2008-3-10"), "× × × × × × ×"));
    // Only the 2nd, 5th and 9th have rows; the other seven of the ten days show × in every cell.
    int crossed = 0;
    for (int i = 0; i < 10; ++i)
        crossed += rows[i][1] == QStringLiteral("×");
    EXPECT_EQ(crossed, 7);
    // Each totals cell sums its column over the stored days, e.g. answers 5+1+0=6, and the last
    // cell is the grand total 21.
    EXPECT_EQ(rows[10], row(QStringLiteral("数量总计"), "6 6 4 7 2 8 21"));

    first = QDate(2008, 3, 1);
    // Sweeper mode's total adds answers, reports and deletions, as the tally's row does.
    EXPECT_EQ(run(first, QDate(2008, 3, 10), true), 11 + 3 + 5);
    // Columns sweeper mode does not count show ×, here moves, recommendations and featured, and
    // the day's total becomes 5+2+4=11.
    EXPECT_EQ(rows[1], row(QStringLiteral("2008-3-2"), "5 2 × 4 × × 11"));
    EXPECT_EQ(rows[10], row(QStringLiteral("数量总计"), "6 6 × 7 × × 19"));
}

TEST_F(PastRetrievalTest, OneDayRangeListsTheDayAndTheTotals)
{
    store(QStringLiteral("2008-3-15"), QStringLiteral("1, 0, 0, 0, 0, 0"));
    store(QStringLiteral("2008-3-16"), QStringLiteral("2, 0, 0, 1, 0, 0"));
    QDate first(2008, 3, 16);
    // A one-day range: the 15th lies outside it, so its answer of 1 is in neither the day row nor
    // the totals, which equal the single day's cells.
    run(first, first, false);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], row(QStringLiteral("2008-3-16"), "2 0 0 1 0 0 1"));
    EXPECT_EQ(rows[1], row(QStringLiteral("数量总计"), "2 0 0 1 0 0 1"));
}

TEST_F(PastRetrievalTest, AFailureKeepsTheDaysListedAndWhereItStopped)
{
    store(QStringLiteral("2008-3-1"), QStringLiteral("1, 0, 0, 0, 0, 0"));
    store(QStringLiteral("2008-3-2"), QStringLiteral("0, 0, 0, 0, 0, 0"));
    // Empties the answers cell of the 2nd, so reading that day fails with NullValue.
    monthtables::emptyValue(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-3-2"), DayColumn::Answers);
    QDate first(2008, 3, 1);
    run(first, QDate(2008, 3, 5), false);
    EXPECT_EQ(error, ErrorNumber::NullValue);
    // Only the 1st is listed: a list cut short by an error has no totals row, and the day reached
    // is the one that failed.
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(first, QDate(2008, 3, 2));

    // A database that is gone.
    QFile::remove(env.path(QStringLiteral("WorkDB.asa")));
    first = QDate(2008, 3, 1);
    // With the database file removed, opening fails before any day is listed.
    run(first, first, false);
    EXPECT_EQ(error, ErrorNumber::CannotOpen);
    EXPECT_TRUE(rows.isEmpty());
}

// Each day is listed with what is stored for its date, whichever month's table holds it: earlier versions, and a
// run started in another month, stored days in the table of the month they started in.
TEST_F(PastRetrievalTest, EveryDayIsListedWithItsRowsInAnyMonthsTable) {
    // Each case writes rows into named tables of a fresh database, then checks chosen rows by
    // index and the totals row. In the year-end case the rows for 2025-12-31 and 2028-1-1 lie
    // outside the range and stay out of the totals of 3.
    const struct {
        const char* name;
        std::vector<std::array<const char*, 3>> stored; // table, date, counts
        QDate first;
        QDate last;
        std::vector<std::pair<int, const char*>> listed; // index in the list, cells
        const char* totals;
    } cases[] = {
        {"last month listed on the 1st of the next",
         {{"12月数据", "2026-11-30", "4, 1, 0, 2, 0, 0"}, {"11月数据", "2026-11-1", "1, 0, 0, 0, 0, 0"}},
         QDate(2026, 11, 1),
         QDate(2026, 11, 30),
         {{0, "1 0 0 0 0 0 0"}, {1, "× × × × × × ×"}, {29, "4 1 0 2 0 0 2"}},
         "5 1 0 2 0 0 2"},
        {"a day split by an earlier version over two tables",
         {{"12月数据", "2027-1-1", "3, 0, 1, 0, 0, 0"}, {"1月数据", "2027-1-1", "0, 0, 0, 0, 4, 2"}},
         QDate(2027, 1, 1),
         QDate(2027, 1, 1),
         {{0, "3 0 1 0 4 2 7"}},
         "3 0 1 0 4 2 7"},
        {"a period across a year end",
         {{"12月数据", "2026-12-31", "1, 0, 0, 1, 0, 0"},
          {"1月数据", "2027-1-1", "2, 0, 0, 2, 0, 0"},
          {"12月数据", "2025-12-31", "9, 9, 9, 9, 9, 9"},
          {"1月数据", "2028-1-1", "9, 9, 9, 9, 9, 9"}},
         QDate(2026, 12, 30),
         QDate(2027, 1, 2),
         {{0, "× × × × × × ×"}, {1, "1 0 0 1 0 0 1"}, {2, "2 0 0 2 0 0 2"}, {3, "× × × × × × ×"}},
         "3 0 0 3 0 0 3"},
        {"no month table at all", {}, QDate(2026, 4, 1), QDate(2026, 4, 2), {{0, "× × × × × × ×"}}, "0 0 0 0 0 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment per case, so no case sees another's tables.
        TestEnvironment fresh;
        fresh.installEmptyWorkDb();
        for (const auto& [table, date, values] : c.stored) {
            DayCounts counts;
            const QStringList parts = QString::fromLatin1(values).split(QStringLiteral(", "));
            for (int v = 0; v < parts.size(); ++v)
                counts.values[static_cast<std::size_t>(v)] = parts.at(v).toInt();
            monthtables::addRow(fresh.dir.path(), QString::fromUtf8(table), QString::fromLatin1(date), counts);
        }
        const FileLedger freshLedger(fresh.dir.path(), ThisComputer);
        const RetrievalResult result = PastRetrieval(freshLedger).run(c.first, c.last, false);
        EXPECT_EQ(result.error, 0);
        // One row per day of the range, first and last included, plus the totals row.
        ASSERT_EQ(result.rows.size(), c.first.daysTo(c.last) + 2);
        for (const auto& [index, cells] : c.listed)
            EXPECT_EQ(result.rows.at(index), row(dateText(c.first.addDays(index)), cells)) << index;
        EXPECT_EQ(result.rows.at(result.rows.size() - 1), row(QStringLiteral("数量总计"), c.totals));
    }
}

TEST_F(PastRetrievalTest, APaddedOrRepeatedDateIsListedOnceWithoutItsBlanks)
{
    // The stored date carries trailing blanks, yet the day is listed under its plain text
    // 2008-3-3.
    store(QStringLiteral("2008-3-3   "), QStringLiteral("1, 0, 2, 0, 0, 0"));
    store(QStringLiteral("2008-3-3"), QStringLiteral("9, 9, 9, 9, 9, 9"));
    QDate first(2008, 3, 3);
    // The total of 2 comes from the 1, 0, 2 row alone; the repeated date's 9s are in neither the
    // listed row nor the total.
    EXPECT_EQ(run(first, first, false), 2);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], row(QStringLiteral("2008-3-3"), "1 0 2 0 0 0 2"));
}

TEST_F(PastRetrievalTest, ARangeOfCenturiesListsEveryDayAndTotalsOnlyItsStoredRows)
{
    // The pickers reach from 1752 to 9999: every day is a row, made when asked for.
    store(QStringLiteral("2008-3-2"), QStringLiteral("5, 2, 3, 4, 1, 0"));
    // A row for the last pickable day, kept in the March table, is still found.
    store(QStringLiteral("9999-12-31"), QStringLiteral("1, 1, 1, 1, 1, 1"), QStringLiteral("3月数据"));
    store(QStringLiteral("2008-03-02"), QStringLiteral("7, 7, 7, 7, 7, 7"),
          QStringLiteral("3月数据")); // no day's date text: never listed
    const QDate from(1752, 9, 14);
    const QDate to(9999, 12, 31);
    const RetrievalResult result = PastRetrieval(ledger).run(from, to, false);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.reached, to);
    const qsizetype days = from.daysTo(to) + 1;
    // Every day from 1752-9-14 to 9999-12-31 is a row, plus one row for the totals.
    ASSERT_EQ(result.rows.size(), days + 1);
    EXPECT_EQ(result.rows.at(0), row(QStringLiteral("1752-9-14"), "× × × × × × ×"));
    EXPECT_EQ(result.rows.at(from.daysTo(QDate(2008, 3, 2))), row(QStringLiteral("2008-3-2"), "5 2 3 4 1 0 8"));
    EXPECT_EQ(result.rows.at(from.daysTo(QDate(2008, 3, 3))), row(QStringLiteral("2008-3-3"), "× × × × × × ×"));
    EXPECT_EQ(result.rows.at(days - 1), row(QStringLiteral("9999-12-31"), "1 1 1 1 1 1 4"));
    // The totals hold only the two listed stored days: answers 5+1=6 and grand total 8+4=12; the
    // 7s stored under the padded date add nothing.
    EXPECT_EQ(result.rows.at(days), row(QStringLiteral("数量总计"), "6 3 4 5 2 1 12"));
    EXPECT_EQ(result.grandTotal, 12);
}

TEST_F(PastRetrievalTest, AnEmptyValueLaterInALongRangeStopsTheListThere)
{
    store(QStringLiteral("2008-3-2"), QStringLiteral("1, 0, 0, 0, 0, 0"));
    store(QStringLiteral("2300-1-1"), QStringLiteral("0, 0, 0, 0, 0, 0"));
    monthtables::emptyValue(env.dir.path(), QStringLiteral("1月数据"), QStringLiteral("2300-1-1"), DayColumn::Moves);
    QDate first(2000, 1, 1);
    // The sweeper mode does not show the moves: nothing stops it.
    run(first, QDate(2400, 1, 1), true);
    EXPECT_EQ(error, 0);
    first = QDate(2000, 1, 1);
    // Normal mode reads the moves column and stops at the empty cell of 2300-1-1.
    run(first, QDate(2400, 1, 1), false);
    EXPECT_EQ(error, ErrorNumber::NullValue);
    EXPECT_EQ(first, QDate(2300, 1, 1));
    // The rows run from 2000-1-1 to 2299-12-31 and stop there, with no totals row.
    ASSERT_EQ(rows.size(), QDate(2000, 1, 1).daysTo(QDate(2300, 1, 1)));
    EXPECT_EQ(rows.last(), row(QStringLiteral("2299-12-31"), "× × × × × × ×"));
}

} // namespace
