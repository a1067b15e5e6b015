#pragma once

#include "ledger.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// How a day's counts are listed, in both modes, wherever a day is listed: the tally's row, the retrieval, its
// export, its chart and the report command. Sweeper mode counts no moves, recommendations or featured answers.
namespace ListedDay {

// What a column the mode does not count shows.
inline const QString Cross = QStringLiteral("×");

// Whether the mode's row shows the column's count ("×" otherwise).
bool shows(DayColumn column, bool sweeper);
// The columns the row's total "本次总量" adds: moves, deletions, recommendations and featured in normal mode;
// answers, reports and deletions in sweeper mode.
const std::vector<DayColumn>& totalled(bool sweeper);
std::int64_t total(const DayCounts& counts, bool sweeper);
// The row: the date, the six columns and the total.
QStringList cells(const QString& date, const DayCounts& counts, bool sweeper);
// Throws WorkError(NullValue) when a value that the mode's row shows is empty.
void requireShown(const DayRow& row, bool sweeper);

} // namespace ListedDay
