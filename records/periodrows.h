#pragma once

#include "ledger.h"

#include <QByteArrayView>

#include <vector>

// What both homes of the ledger share when they read a period: the rows of the month tables, each with its day
// and the table it lies in, added up into the days.
namespace PeriodRows {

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

} // namespace PeriodRows
