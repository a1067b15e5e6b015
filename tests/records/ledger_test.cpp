// What the ledger promises its callers, checked on both of its homes with the same tests: the work database file
// of a data folder and a schema on a PostgreSQL server the tests start themselves.
#include "datetext.h"
#include "ledger.h"
#include "ledgerhomes.h"
#include "pgserver.h"
#include "testenvironment.h"
#include "workerror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace {

// Builds a change that adds to one column only; it relies on add returning the change itself, so
// the call can be chained.
DayChange adding(DayColumn column, std::int32_t amount) {
    return DayChange().add(column, amount);
}

// The two days lie either side of a year end and fall into different month tables, "1月数据" and
// "12月数据", which most tests below need.
const QDate NewYear(2027, 1, 1);
const QDate NewYearsEve(2026, 12, 31);

// Each test runs once per value, through INSTANTIATE_TEST_SUITE_P at the end of the file.
enum class Home { File, Server };

class LedgerContract : public ::testing::TestWithParam<Home> {
protected:
    // A null home means that home cannot be had here. The test is then skipped with PgServer's
    // reason instead of failing.
    void SetUp() override {
        freshHome();
        if (!home)
            GTEST_SKIP() << PgServer::whyNot().toStdString();
    }
    // Replaces both the home and the ledger, so the looped cases below each start without the rows
    // of the case before. The ledger is null whenever the home is.
    void freshHome() {
        home = GetParam() == Home::File ? fileHome() : serverHome();
        ledger = home ? home->open() : nullptr;
    }
    // The rows of a date as they lie in the month tables: "table answers reports … featured" each.
    QStringList rowsOf(const QString& date) const {
        // The stored date is trimmed before it is compared, because stored dates may carry
        // trailing spaces. After trimming it must equal the given text exactly, so "2027-01-01"
        // would find nothing. Rows come in the order home->rows() lists them, each as its table
        // name followed by its counts in column order.
        QStringList found;
        for (const RawRow& row : home->rows()) {
            if (row.date.trimmed() != date)
                continue;
            QStringList cells{row.table};
            for (const std::int32_t v : row.counts.values)
                cells << QString::number(v);
            found << cells.join(QLatin1Char(' '));
        }
        return found;
    }

    // home is declared before ledger, so ledger is destroyed first and never outlives the home it
    // was opened from.
    std::unique_ptr<LedgerHome> home;
    std::unique_ptr<Ledger> ledger;
};

TEST_P(LedgerContract, ADayIsItsRowsInEveryMonthTableAddedUp) {
    // 1 January stored by a run started in December, and by one started in January.
    home->addRow(QStringLiteral("12月数据"), QStringLiteral("2027-1-1"), DayCounts{{1, 2, 0, 0, 0, 0}});
    // The two January rows add up column by column: {1,2,0,0,0,0} + {3,0,0,0,5,0} gives the
    // {4,2,0,0,5,0} expected below.
    home->addRow(QStringLiteral("1月数据"), QStringLiteral("2027-1-1"), DayCounts{{3, 0, 0, 0, 5, 0}});
    home->addRow(QStringLiteral("12月数据"), QStringLiteral("2026-12-31"), DayCounts{{7, 0, 0, 0, 0, 0}});
    // The same day of another year is another day.
    home->addRow(QStringLiteral("1月数据"), QStringLiteral("2026-1-1"), DayCounts{{9, 9, 9, 9, 9, 9}});

    // The 2026-1-1 row sits in the January table too, yet it is left out of this sum: rows are
    // matched by their full date, not by their table.
    const std::optional<DayRow> day = ledger->readDay(NewYear);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->day, NewYear);
    EXPECT_EQ(day->date(), QStringLiteral("2027-1-1"));
    EXPECT_EQ(day->counts, (DayCounts{{4, 2, 0, 0, 5, 0}}));
    // A day without a row in any table reads as no row, not as a row of zeros.
    EXPECT_FALSE(ledger->readDay(QDate(2027, 1, 2)));

    // Both ends of the period are included and the days come in date order. 30 December and 2
    // January have no rows, so only two days are returned.
    const std::vector<DayRow> period = ledger->readPeriod(QDate(2026, 12, 30), QDate(2027, 1, 2));
    ASSERT_EQ(period.size(), 2u);
    EXPECT_EQ(period[0].day, NewYearsEve);
    EXPECT_EQ(period[0].counts, (DayCounts{{7, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(period[1].day, NewYear);
    EXPECT_EQ(period[1].counts, (DayCounts{{4, 2, 0, 0, 5, 0}}));
    EXPECT_TRUE(ledger->readPeriod(QDate(2027, 1, 2), QDate(2027, 12, 31)).empty());
}

TEST_P(LedgerContract, ANewDayGoesToItsOwnMonthsTableMadeWhenFirstNeeded) {
    // No month table at all yet: the change makes January's.
    const DayRow made = ledger->changeDay(NewYear, [](const DayState& now) {
        EXPECT_FALSE(now.row);
        return adding(DayColumn::Answers, 3);
    });
    EXPECT_EQ(made.counts, (DayCounts{{3, 0, 0, 0, 0, 0}}));
    // A day with nothing to add still gets its row.
    ledger->changeDay(NewYearsEve, [](const DayState&) { return DayChange(); });
    // The second change grows the row the first one made, so the date still has one row, not two.
    const DayRow grown = ledger->changeDay(NewYear, [](const DayState& now) {
        EXPECT_EQ(now.row->counts[DayColumn::Answers], 3);
        return adding(DayColumn::Featured, 2);
    });
    EXPECT_EQ(grown.counts, (DayCounts{{3, 0, 0, 0, 0, 2}}));
    EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), QStringList{QStringLiteral("1月数据 3 0 0 0 0 2")});
    EXPECT_EQ(rowsOf(QStringLiteral("2026-12-31")), QStringList{QStringLiteral("12月数据 0 0 0 0 0 0")});
}

TEST_P(LedgerContract, ADayStoredInAnotherMonthsTableGrowsWhereItLies) {
    // after lists each table's row as rowsOf returns them, in the order home->rows() gives.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, DayCounts>> before;
        QStringList after;
    } cases[] = {
        // One date is never written into two tables.
        {"only in another month's table",
         {{"12月数据", DayCounts{{1, 0, 0, 0, 0, 0}}}},
         {QStringLiteral("12月数据 3 0 0 0 0 0")}},
        // Where both hold it, its own month's row takes the growth.
        {"in both tables",
         {{"12月数据", DayCounts{{1, 0, 0, 0, 0, 0}}}, {"1月数据", DayCounts{{0, 0, 0, 0, 4, 0}}}},
         {QStringLiteral("1月数据 2 0 0 0 4 0"), QStringLiteral("12月数据 1 0 0 0 0 0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshHome();
        for (const auto& [table, values] : c.before)
            home->addRow(QString::fromUtf8(table), QStringLiteral("2027-1-1"), values);
        // The decision ignores the state and adds 2 to Answers. The expected total is every
        // earlier row summed plus that 2. For "in both tables" this is {1,0,0,0,0,0} +
        // {0,0,0,0,4,0} + 2 answers = {3,0,0,0,4,0}.
        const DayRow after = ledger->changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Answers, 2); });
        DayCounts total;
        for (const auto& [table, values] : c.before)
            for (std::size_t v = 0; v < total.values.size(); ++v)
                total.values[v] += values.values[v];
        total[DayColumn::Answers] += 2;
        EXPECT_EQ(after.counts, total);
        EXPECT_EQ(ledger->readDay(NewYear)->counts, total);
        EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), c.after);
    }
}

TEST_P(LedgerContract, BaselinesAreStoredWithTheCountsForThisComputerAlone) {
    ledger->changeDay(NewYear, [](const DayState& now) {
        // A day with no stored baselines reads as a default Baselines, not as an error.
        EXPECT_EQ(now.baselines, Baselines{});
        DayChange change = adding(DayColumn::Answers, 4);
        change.baselines = Baselines::Values{4, 1, 0, 2};
        return change;
    });
    EXPECT_EQ(ledger->readBaselines(NewYear).values, (Baselines::Values{4, 1, 0, 2}));
    EXPECT_EQ(ledger->readBaselines(NewYearsEve), Baselines{});
    // Another computer on the same ledger sees the day, but has baselines of its own.
    const auto other = home->open(QStringLiteral("another computer"));
    EXPECT_EQ(other->readBaselines(NewYear), Baselines{});
    other->changeDay(NewYear, [](const DayState& now) {
        EXPECT_EQ(now.row->counts[DayColumn::Answers], 4);
        EXPECT_EQ(now.baselines, Baselines{});
        DayChange change = adding(DayColumn::Answers, 6);
        change.baselines = Baselines::Values{6, 0, 0, 0};
        return change;
    });
    EXPECT_EQ(ledger->readBaselines(NewYear).values, (Baselines::Values{4, 1, 0, 2}));
    // The counts are shared between computers: 4 from this one and 6 from the other make 10. The
    // baselines stay apart.
    EXPECT_EQ(ledger->readDay(NewYear)->counts[DayColumn::Answers], 10);

    // A decision that refuses stores nothing.
    EXPECT_EQ(errorOf([&] {
                  // The exception thrown by the decision leaves changeDay with its own number, and
                  // nothing of the change is kept, as the two checks after it show.
                  ledger->changeDay(NewYear, [](const DayState&) -> DayChange {
                      throw WorkError(ErrorNumber::NullValue, "refused by the caller");
                  });
              }),
              ErrorNumber::NullValue);
    EXPECT_EQ(ledger->readDay(NewYear)->counts[DayColumn::Answers], 10);
    EXPECT_EQ(ledger->readBaselines(NewYear).values, (Baselines::Values{4, 1, 0, 2}));
}

TEST_P(LedgerContract, AResetZeroesThisComputersBaselinesAndIsCounted) {
    // A change that carries only baselines, with no counts added, still stores them.
    const auto storeBaselines = [](Ledger& l, const QDate& day, Baselines::Values values) {
        l.changeDay(day, [&](const DayState&) {
            DayChange change;
            change.baselines = values;
            return change;
        });
    };
    storeBaselines(*ledger, NewYearsEve, {5, 5, 5, 5});
    storeBaselines(*ledger, NewYear, {3, 0, 1, 0});
    const auto other = home->open(QStringLiteral("another computer"));
    storeBaselines(*other, NewYear, {8, 0, 0, 0});

    // A reset covers every day of this computer's baselines, not only the day given: New Year's
    // Eve is zeroed as well. Its resets count, the second field of Baselines, goes from 0 to 1.
    // The other computer's baselines keep their values and count.
    ledger->resetBaselines(NewYear);
    EXPECT_EQ(ledger->readBaselines(NewYear), (Baselines{{0, 0, 0, 0}, 1}));
    EXPECT_EQ(ledger->readBaselines(NewYearsEve), (Baselines{{0, 0, 0, 0}, 1}));
    EXPECT_EQ(other->readBaselines(NewYear), (Baselines{{8, 0, 0, 0}, 0}));
    // A day that had none gets its row, so that a tally that read "none" before the reset sees it.
    other->resetBaselines(QDate(2027, 1, 2));
    EXPECT_EQ(other->readBaselines(QDate(2027, 1, 2)).resets, 1);
    // A second reset raises the count of the same day to 2.
    ledger->resetBaselines(NewYear);
    EXPECT_EQ(ledger->readBaselines(NewYear).resets, 2);

    // Baselines taken over from an earlier version go only to a day that has none.
    ledger->adoptBaselines(QDate(2026, 12, 30), {2, 2, 2, 2});
    // New Year already holds zeroed baselines after the resets, so these values are not taken. 30
    // December had none, so it takes {2,2,2,2} with resets at 0.
    ledger->adoptBaselines(NewYear, {7, 7, 7, 7});
    EXPECT_EQ(ledger->readBaselines(QDate(2026, 12, 30)), (Baselines{{2, 2, 2, 2}, 0}));
    EXPECT_EQ(ledger->readBaselines(NewYear), (Baselines{{0, 0, 0, 0}, 2}));
    // A mark that was never stored is not reported as held.
    EXPECT_FALSE(ledger->holdsEarlierTallyMark(QStringLiteral("mark")));
}

TEST_P(LedgerContract, CountedPagesAreKeptWithTheirCountsUntilForgotten) {
    ledger->changeDay(NewYear, [](const DayState&) {
        DayChange change = adding(DayColumn::Recommends, 2);
        // The second page holds quotes, a backslash, a comma and braces. The checks that follow
        // show such characters come back unchanged.
        change.countedPages = QStringList{QStringLiteral("http://a/1"), QStringLiteral("http://a/\"2\"\\,{x}")};
        return change;
    });
    EXPECT_EQ(ledger->countedPages(),
              (QSet<QString>{QStringLiteral("http://a/1"), QStringLiteral("http://a/\"2\"\\,{x}")}));
    // A page that was never counted is ignored, not treated as an error.
    ledger->forgetCountedPages({QStringLiteral("http://a/\"2\"\\,{x}"), QStringLiteral("http://never/counted")});
    EXPECT_EQ(ledger->countedPages(), QSet<QString>{QStringLiteral("http://a/1")});
    // The ledger's own tables are no month's.
    EXPECT_EQ(ledger->readPeriod(QDate(1900, 1, 1), QDate(2999, 1, 1)).size(), 1u);
    EXPECT_TRUE(ledger->misshapenTables().isEmpty());
}

TEST_P(LedgerContract, AnEmptyValueOrAnOverflowRefusesTheChange) {
    // Featured starts at the largest int32 value, so adding even 1 to it must overflow.
    home->addRow(QStringLiteral("1月数据"), QStringLiteral("2027-1-1"), DayCounts{{1, 1, 1, 1, 1, 2147483647}});
    home->emptyValue(QStringLiteral("1月数据"), QStringLiteral("2027-1-1"), DayColumn::Moves);
    const DayRow row = *ledger->readDay(NewYear);
    // An emptied value is flagged in the row's empty bits, indexed by the column's number.
    EXPECT_TRUE(row.empty.test(static_cast<std::size_t>(DayColumn::Moves)));
    // require fails with NullValue when any column it names is empty, here Moves.
    EXPECT_EQ(errorOf([&] { row.require({DayColumn::Answers, DayColumn::Moves}); }), ErrorNumber::NullValue);
    // Adding to an empty column is refused instead of treating the empty value as 0.
    EXPECT_EQ(errorOf([&] { ledger->changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Moves, 1); }); }),
              ErrorNumber::NullValue);
    EXPECT_EQ(
        errorOf([&] { ledger->changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Featured, 1); }); }),
        ErrorNumber::Overflow);
    // Other columns of the day still grow.
    EXPECT_EQ(ledger->changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Answers, 1); })
                  .counts[DayColumn::Answers],
              2);
    // The emptied Moves value shows as 0 here. Only Answers moved, from 1 to 2, and Featured
    // stayed at its maximum.
    EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), QStringList{QStringLiteral("1月数据 2 1 0 1 1 2147483647")});
}

TEST_P(LedgerContract, AMonthTableOfAnotherShapeIsNamedAndNeitherReadNorWritten) {
    // The misshapen table holds July 2026. It is still the reason every read and change of a
    // January 2027 day below fails.
    home->addRow(QStringLiteral("7月数据"), QStringLiteral("2026-7-1"), DayCounts{{1, 0, 0, 0, 0, 0}});
    home->renameColumn(QStringLiteral("7月数据"), DayColumn::Deletes, QStringLiteral("删除"));
    EXPECT_EQ(ledger->misshapenTables(), QStringList{QStringLiteral("7月数据")});
    EXPECT_EQ(errorOf([&] { ledger->readDay(NewYear); }), ErrorNumber::BadTableLayout);
    EXPECT_EQ(errorOf([&] { ledger->readPeriod(NewYear, NewYear); }), ErrorNumber::BadTableLayout);
    EXPECT_EQ(
        errorOf([&] { ledger->changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Answers, 1); }); }),
        ErrorNumber::BadTableLayout);
    // The refused change left no row behind for the day.
    EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), QStringList());
}

TEST_P(LedgerContract, ASetDayStoresTheGivenCountsAndNothingElse) {
    ledger->changeDay(NewYear, [](const DayState&) {
        DayChange change = adding(DayColumn::Answers, 40);
        change.add(DayColumn::Moves, 9);
        change.baselines = Baselines::Values{40, 0, 9, 0};
        return change;
    });
    ledger->changeDay(NewYearsEve, [](const DayState&) { return adding(DayColumn::Reports, 7); });
    // The empty value is made after the change, so correctDay below sees a row with Featured
    // empty.
    home->emptyValue(QStringLiteral("1月数据"), QStringLiteral("2027-1-1"), DayColumn::Featured);

    // Lower and higher than stored, an empty value included.
    const DayCounts wanted{{3, 0, 12, 1, 0, 5}};
    // correctDay shows the decision the current row and stores exactly the counts it returns. The
    // result has no empty flags left, while the baselines and the other day are untouched.
    const DayRow set = ledger->correctDay(NewYear, [](const std::optional<DayRow>& now) {
        EXPECT_EQ(now->counts, (DayCounts{{40, 0, 9, 0, 0, 0}}));
        EXPECT_TRUE(now->empty.test(static_cast<std::size_t>(DayColumn::Featured)));
        return DayCounts{{3, 0, 12, 1, 0, 5}};
    });
    EXPECT_EQ(set, (DayRow{NewYear, wanted, {}}));
    EXPECT_EQ(ledger->readDay(NewYear), set);
    EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), QStringList{QStringLiteral("1月数据 3 0 12 1 0 5")});
    EXPECT_EQ(ledger->readDay(NewYearsEve)->counts, (DayCounts{{0, 7, 0, 0, 0, 0}}));
    EXPECT_EQ(ledger->readBaselines(NewYear), (Baselines{{40, 0, 9, 0}, 0}));

    // A count below 0 changes nothing, in any column.
    for (const DayColumn column : {DayColumn::Answers, DayColumn::Featured}) {
        DayCounts negative = wanted;
        // One column is set just below zero and the other to the lowest int32 value. Both are
        // refused whether or not the day already has a row.
        negative[column] = column == DayColumn::Answers ? -1 : std::numeric_limits<std::int32_t>::min();
        EXPECT_EQ(errorOf([&] { ledger->setDay(NewYear, negative); }), ErrorNumber::ChangeRefused);
        EXPECT_EQ(errorOf([&] { ledger->setDay(QDate(2027, 1, 2), negative); }), ErrorNumber::ChangeRefused);
    }
    EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), QStringList{QStringLiteral("1月数据 3 0 12 1 0 5")});
    // The refused set on 2 January made no row there.
    EXPECT_FALSE(ledger->readDay(QDate(2027, 1, 2)));
    // A decision that refuses stores nothing either.
    EXPECT_EQ(errorOf([&] {
                  // As with changeDay, the decision's exception passes out of correctDay and
                  // nothing is stored.
                  ledger->correctDay(NewYear, [](const std::optional<DayRow>&) -> DayCounts {
                      throw WorkError(ErrorNumber::NullValue, "refused by the caller");
                  });
              }),
              ErrorNumber::NullValue);
    EXPECT_EQ(ledger->readDay(NewYear), set);
    EXPECT_EQ(ledger->readBaselines(NewYear), (Baselines{{40, 0, 9, 0}, 0}));
}

// setDay makes the day's rows add up to the given counts without moving a row to another table.
TEST_P(LedgerContract, ASetDayAddsUpToTheGivenCountsWhereverItsRowsLie) {
    const DayCounts wanted{{1, 2, 3, 4, 5, 6}};
    const struct {
        const char* name;
        std::vector<std::pair<const char*, DayCounts>> before;
        QStringList after;
    } cases[] = {
        {"no row yet", {}, {QStringLiteral("1月数据 1 2 3 4 5 6")}},
        {"only in another month's table",
         {{"12月数据", DayCounts{{9, 9, 9, 9, 9, 9}}}},
         {QStringLiteral("12月数据 1 2 3 4 5 6")}},
        {"in both tables",
         {{"12月数据", DayCounts{{7, 0, 0, 0, 0, 8}}}, {"1月数据", DayCounts{{0, 0, 0, 0, 4, 0}}}},
         {QStringLiteral("1月数据 1 2 3 4 5 6"), QStringLiteral("12月数据 0 0 0 0 0 0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshHome();
        for (const auto& [table, values] : c.before)
            home->addRow(QString::fromUtf8(table), QStringLiteral("2027-1-1"), values);
        // A row for another date is added in every case to show setDay touches only the day asked
        // for.
        home->addRow(QStringLiteral("12月数据"), QStringLiteral("2026-12-31"), DayCounts{{5, 0, 0, 0, 0, 0}});
        EXPECT_EQ(ledger->setDay(NewYear, wanted).counts, wanted);
        EXPECT_EQ(ledger->readDay(NewYear)->counts, wanted);
        EXPECT_EQ(ledger->readPeriod(NewYear, NewYear).at(0).counts, wanted);
        EXPECT_EQ(rowsOf(QStringLiteral("2027-1-1")), c.after);
        EXPECT_EQ(rowsOf(QStringLiteral("2026-12-31")), QStringList{QStringLiteral("12月数据 5 0 0 0 0 0")});
    }
}

// Writers in parallel, as two programs or two computers: each adds one to its own column of the same two days,
// either side of a year end. No count may be lost and no day may get a second row.
TEST_P(LedgerContract, ConcurrentChangesLoseNothingAndMakeOneRowADay) {
    // Even-numbered writers add to Answers and odd ones to Recommends. Odd rounds go to New Year
    // and even rounds to New Year's Eve.
    constexpr int Writers = 4;
    constexpr int Rounds = 40;
    // failures is atomic because every thread adds to it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            // Each thread opens its own ledger under its own computer name and never shares the
            // fixture's ledger.
            const auto own = home->open(QStringLiteral("computer %1").arg(w));
            const DayColumn column = w % 2 == 0 ? DayColumn::Answers : DayColumn::Recommends;
            for (int i = 0; i < Rounds; ++i) {
                try {
                    own->changeDay(i % 2 ? NewYear : NewYearsEve, [&](const DayState&) { return adding(column, 1); });
                } catch (const WorkError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (const QDate& day : {NewYear, NewYearsEve}) {
        EXPECT_EQ(rowsOf(dateText(day)).size(), 1);
        EXPECT_EQ(ledger->readDay(day)->counts,
                  (DayCounts{{Writers / 2 * Rounds / 2, 0, 0, 0, Writers / 2 * Rounds / 2, 0}}));
    }
}

// A home as earlier versions left it has no layout table: it is read as it is, and the first change brings it up to
// date. A home whose layout a newer version wrote is neither read nor written.
TEST_P(LedgerContract, AnOlderLayoutIsBroughtUpToDateByAChangeAndANewerOneRefused) {
    // The row is written straight into the home, so no layout table exists yet.
    home->addRow(QStringLiteral("12月数据"), QStringLiteral("2027-1-1"), DayCounts{{1, 2, 0, 0, 0, 0}});
    EXPECT_EQ(ledger->readDay(NewYear)->counts, (DayCounts{{1, 2, 0, 0, 0, 0}}));
    EXPECT_EQ(ledger->readPeriod(NewYear, NewYear).size(), 1u);
    // Reading must leave the layout version empty; only the change below may write it.
    EXPECT_EQ(home->layoutVersion(), QString()) << "reading changed the layout";
    ledger->changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Answers, 1); });
    EXPECT_EQ(home->layoutVersion(), QString::number(Ledger::CurrentLayout));
    EXPECT_EQ(ledger->readDay(NewYear)->counts, (DayCounts{{2, 2, 0, 0, 0, 0}}));

    // The stored version is set one above what this code knows, as a newer layout would leave it.
    home->execute(
        QStringLiteral("UPDATE ledger_layout SET value = '%1' WHERE name = 'version'").arg(Ledger::CurrentLayout + 1));
    const std::vector<RawRow> before = home->rows();
    // The ledger opened before the version changed and one opened after it are both checked. The
    // refusal therefore comes on each call, not only when a ledger is opened.
    const auto fresh = home->open();
    const struct {
        const char* name;
        std::function<void(Ledger&)> call;
    } calls[] = {
        {"misshapenTables", [](Ledger& l) { l.misshapenTables(); }},
        {"readDay", [](Ledger& l) { l.readDay(NewYear); }},
        {"readPeriod", [](Ledger& l) { l.readPeriod(NewYear, NewYear); }},
        {"readBaselines", [](Ledger& l) { l.readBaselines(NewYear); }},
        {"countedPages", [](Ledger& l) { l.countedPages(); }},
        {"changeDay",
         [](Ledger& l) { l.changeDay(NewYear, [](const DayState&) { return adding(DayColumn::Answers, 1); }); }},
        {"setDay",
         [](Ledger& l) {
             l.setDay(NewYear, DayCounts{{9, 9, 9, 9, 9, 9}});
         }},
        {"resetBaselines", [](Ledger& l) { l.resetBaselines(NewYear); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { c.call(*ledger); }), ErrorNumber::LayoutTooNew);
        EXPECT_EQ(errorOf([&] { c.call(*fresh); }), ErrorNumber::LayoutTooNew);
    }
    // No refused call changed any row or the stored version.
    EXPECT_EQ(home->rows(), before);
    EXPECT_EQ(home->layoutVersion(), QString::number(Ledger::CurrentLayout + 1));
}

// The last argument names the two runs "File" and "Server" in test output.
INSTANTIATE_TEST_SUITE_P(Homes, LedgerContract, ::testing::Values(Home::File, Home::Server),
                         [](const auto& info) { return info.param == Home::File ? "File" : "Server"; });

TEST(LedgerNames, MonthTablesAndDatesAreRecognisedExactly) {
    // The month number has no leading zero, and only the month, not the year or day, picks the
    // table.
    EXPECT_EQ(Ledger::monthTable(QDate(2026, 1, 31)), QStringLiteral("1月数据"));
    EXPECT_EQ(Ledger::monthTable(QDate(2026, 12, 1)), QStringLiteral("12月数据"));
    for (const char* name : {"1月数据", "9月数据", "12月数据"})
        EXPECT_TRUE(Ledger::isMonthTable(QString::fromUtf8(name))) << name;
    // Recognition is exact: month 0 or 13, a leading zero, a missing number, a trailing space or
    // any other name is rejected.
    for (const char* name : {"0月数据", "13月数据", "01月数据", "月数据", "1月数据 ", "counted_pages"})
        EXPECT_FALSE(Ledger::isMonthTable(QString::fromUtf8(name))) << name;

    const struct {
        const char* text;
        QDate day;
    } dates[] = {
        {"2008-3-15", QDate(2008, 3, 15)},
        {"2008-3-15   ", QDate(2008, 3, 15)},
        {"2027-12-31", QDate(2027, 12, 31)},
        {"2008-03-15", QDate()},
        {"2008-2-30", QDate()},
        {" 2008-3-15", QDate()},
        {"2008-3", QDate()},
        {"2008-3-15-1", QDate()},
        {"", QDate()},
        {"2008/3/15", QDate()},
    };
    for (const auto& d : dates)
        EXPECT_EQ(Ledger::dayOf(QString::fromUtf8(d.text)), d.day) << d.text;
}

} // namespace
