#pragma once

#include "ledger.h"

#include <QString>

#include <vector>

// Month table fixtures in a data folder's work database. Ordinary days go through the ledger; what the ledger
// itself would never make (a day's row in another month's table, as earlier versions stored it, duplicate or
// padded dates, empty values, changed columns) is made here, in one place.
// A row of a month table as it lies there, whatever the ledger makes of it.
struct RawRow {
    QString table;
    QString date;
    DayCounts counts;
    std::bitset<DayColumnCount> empty;
    bool operator==(const RawRow&) const = default;
};

namespace monthtables {

// Adds a row for `date` holding `counts` to `table` (made when missing), also when the date has a row already;
// `date` is stored as given.
void addRow(const QString& dir, const QString& table, const QString& date, const DayCounts& counts = {});
// Every row of the table in stored order, duplicates and padding included; none when the table is missing or
// lacks one of the ledger's columns.
std::vector<RawRow> rawRows(const QString& dir, const QString& table);
// How many rows the table holds, whatever its columns; -1 when there is no such table.
int rowCount(const QString& dir, const QString& table);
// Empties (Null) one count of every row of `date`.
void emptyValue(const QString& dir, const QString& table, const QString& date, DayColumn column);
void dropTable(const QString& dir, const QString& table);
// Renames a count column, as a user editing the file by hand might.
void renameColumn(const QString& dir, const QString& table, DayColumn column, const QString& newName);
// Makes the table anew with the columns of reports and answers swapped, keeping no rows.
void swapFirstCountColumns(const QString& dir, const QString& table);

} // namespace monthtables
