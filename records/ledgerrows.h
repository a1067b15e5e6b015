#pragma once

#include "ledger.h"

#include <QByteArrayView>

#include <optional>
#include <vector>

// What both homes of the ledger share about the rows of the month tables: adding a day's rows up, the growth a
// change adds to them, and a period's rows added up into its days.
namespace LedgerRows {

// A count or sum as the 32 bits of its column; WorkError(Overflow) when it does not fit.
std::int32_t checked(std::int64_t value);

// A day's rows, one a month table that holds it (anything with `counts` and `empty`), added up; nothing when
// there is none.
template <typename Rows> std::optional<DayRow> addUpDay(const QDate& day, const Rows& rows) {
    if (rows.empty())
        return std::nullopt;
    DayRow sum{day, {}, {}};
    for (std::size_t c = 0; c < sum.counts.values.size(); ++c) {
        std::int64_t total = 0;
        for (const auto& row : rows)
            total += row.counts.values[c];
        sum.counts.values[c] = checked(total);
    }
    for (const auto& row : rows)
        sum.empty |= row.empty;
    return sum;
}

// The day as a change leaves it. Throws WorkError: ChangeRefused for a growth below 0 (a stored count never goes
// down), NullValue for a growth of an empty count, Overflow for a count that would no longer fit.
DayRow grown(const QDate& day, const std::optional<DayRow>& before, const DayChange& change);

// The day as a correction leaves it: its counts as given, none of them empty. Throws WorkError(ChangeRefused) for
// a count below 0.
DayRow corrected(const QDate& day, const DayCounts& counts);

struct Row {
    qint64 julianDay = 0;
    int table = 0; // the table's month: a day's first row in each table counts
    DayCounts counts;
    std::bitset<DayColumnCount> empty;
};

// The day a stored date text stands for (trailing blanks aside), as Ledger::dayOf(), from its UTF-8 bytes.
QDate dayOf(QByteArrayView dateText);

// The days of `rows` in date order: each table's first row of a date (in the order given), added up over the
// tables. Throws WorkError(Overflow) for a sum that does not fit a count.
std::vector<DayRow> addUp(std::vector<Row> rows);

} // namespace LedgerRows
