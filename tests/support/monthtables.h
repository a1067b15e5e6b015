#pragma once

#include "daystore.h"

#include <QString>

#include <vector>

// Month table fixtures in a program directory's work database. Ordinary rows go through the day store; the
// damage that the store itself would never make (duplicate or padded dates, empty values, changed columns)
// is made here, in one place.
namespace monthtables {

// Adds a row for `date` holding `counts`, also when the date has a row already; `date` is stored as given.
void addRow(const QString& dir, const QString& table, const QString& date, const DayCounts& counts = {});
// Every row of the table in stored order, duplicates and padding included.
std::vector<DayRow> rawRows(const QString& dir, const QString& table);
// How many rows the table holds, whatever its columns.
int rowCount(const QString& dir, const QString& table);
// Empties (Null) one count of every row of `date`.
void emptyValue(const QString& dir, const QString& table, const QString& date, DayColumn column);
void dropTable(const QString& dir, const QString& table);
// Renames a count column, as a user editing the file by hand might.
void renameColumn(const QString& dir, const QString& table, DayColumn column, const QString& newName);
// Makes the table anew with the columns of reports and answers swapped, keeping no rows.
void swapFirstCountColumns(const QString& dir, const QString& table);

} // namespace monthtables
