/*
 * Decides how a day appears as a row of the list in each counting mode. Sweeper mode shows only
 * answers, reports and deletes, and writes Cross for the other counts. The last cell is a total of
 * the mode's own columns.
 */
#include "listedday.h"

namespace ListedDay {

bool shows(DayColumn column, bool sweeper) {
    return !sweeper || column == DayColumn::Answers || column == DayColumn::Reports || column == DayColumn::Deletes;
}

const std::vector<DayColumn>& totalled(bool sweeper) {
    static const std::vector<DayColumn> normal{DayColumn::Moves, DayColumn::Deletes, DayColumn::Recommends,
                                               DayColumn::Featured};
    // Normal mode leaves answers and reports out of the total. For counts 3,1,2,4,0,1 the normal
    // total is 2+4+0+1=7, and the sweeper total is 3+1+4=8.
    static const std::vector<DayColumn> sweeping{DayColumn::Answers, DayColumn::Reports, DayColumn::Deletes};
    return sweeper ? sweeping : normal;
}

std::int64_t total(const DayCounts& counts, bool sweeper) {
    std::int64_t sum = 0;
    for (const DayColumn column : totalled(sweeper))
        sum += counts[column];
    return sum;
}

QStringList cells(const QString& date, const DayCounts& counts, bool sweeper) {
    QStringList row{date};
    for (int c = 0; c < DayColumnCount; ++c) {
        const auto column = static_cast<DayColumn>(c);
        row << (shows(column, sweeper) ? QString::number(counts[column]) : Cross);
    }
    row << QString::number(total(counts, sweeper));
    return row;
}

// Only the columns that the mode shows must be non-empty, so in sweeper mode an empty moves count
// passes.
void requireShown(const DayRow& row, bool sweeper) {
    if (sweeper)
        row.require({DayColumn::Answers, DayColumn::Reports, DayColumn::Deletes});
    else
        row.require({DayColumn::Answers, DayColumn::Reports, DayColumn::Moves, DayColumn::Deletes,
                     DayColumn::Recommends, DayColumn::Featured});
}

} // namespace ListedDay
