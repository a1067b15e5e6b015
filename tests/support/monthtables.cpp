/*
 * Builds and inspects month-table fixtures directly in a data folder's SQLite work database,
 * without going through the ledger. Each function opens the file anew on every call, either
 * through execSql or through its own read-only sqlite3 handle. Table and column names are wrapped
 * in square brackets, and dates go into the SQL exactly as given. That is what lets the fixtures
 * store the padded or duplicated dates that the ledger would not.
 */
#include "monthtables.h"

#include "testenvironment.h"
#include "workconnection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace monthtables {

namespace {

QString bracketed(const QString& name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

QString file(const QString& dir)
{
    return workDbPath(dir);
}

} // namespace

void addRow(const QString& dir, const QString& table, const QString& date, const DayCounts& counts)
{
    // Reuses the ledger's own CREATE TABLE statement with IF NOT EXISTS spliced in. The fixture
    // table therefore has the ledger's columns, and an existing table keeps its rows.
    execSql(file(dir), Ledger::createStatement(table).replace(QStringLiteral("CREATE TABLE"),
                                                              QStringLiteral("CREATE TABLE IF NOT EXISTS")));
    // The values follow the table's column order: the quoted date first, then each count in order.
    QStringList values{QLatin1Char('\'') + date + QLatin1Char('\'')};
    for (const std::int32_t value : counts.values)
        values << QString::number(value);
    execSql(file(dir), QStringLiteral("INSERT INTO ") + bracketed(table) + QStringLiteral(" VALUES (") +
                           values.join(QStringLiteral(", ")) + QLatin1Char(')'));
}

std::vector<RawRow> rawRows(const QString& dir, const QString& table) {
    std::vector<RawRow> rows;
    sqlite3* db = nullptr;
    // A failed open is recorded as a test failure. The statement then fails to prepare, and no
    // rows come back.
    EXPECT_EQ(sqlite3_open_v2(file(dir).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    QStringList columns;
    for (const QString& name : Ledger::columnNames())
        columns << bracketed(name);
    const QByteArray sql = (QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                            bracketed(table) + QStringLiteral(" ORDER BY rowid"))
                               .toUtf8();
    // A table without the ledger's columns has no rows to show.
    sqlite3_stmt* st = nullptr;
    // When preparing fails, sqlite3_prepare_v2 leaves st null, and the loop's check on st stops it
    // before the first step.
    sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        RawRow row;
        row.table = table;
        row.date = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        for (int c = 0; c < DayColumnCount; ++c) {
            // A SQL NULL sets the column's bit in empty and leaves the count at its default. Any
            // other value is read as an int.
            if (sqlite3_column_type(st, c + 1) == SQLITE_NULL)
                row.empty.set(static_cast<std::size_t>(c));
            else
                row.counts.values[static_cast<std::size_t>(c)] = sqlite3_column_int(st, c + 1);
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

int rowCount(const QString& dir, const QString& table)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file(dir).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const QByteArray sql = (QStringLiteral("SELECT count(*) FROM ") + bracketed(table)).toUtf8();
    sqlite3_stmt* st = nullptr;
    // The -1 stays when preparing fails, as it does for a missing table; an existing empty table
    // gives 0.
    int count = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

void emptyValue(const QString& dir, const QString& table, const QString& date, DayColumn column)
{
    // rtrim makes a date stored with trailing padding match too. The UPDATE changes every row of
    // that date, duplicates included.
    execSql(file(dir), QStringLiteral("UPDATE ") + bracketed(table) + QStringLiteral(" SET ") +
                           bracketed(Ledger::columnName(column)) + QStringLiteral(" = NULL WHERE rtrim(") +
                           bracketed(Ledger::columnNames().at(0)) + QStringLiteral(") = '") + date + QLatin1Char('\''));
}

void dropTable(const QString& dir, const QString& table)
{
    execSql(file(dir), QStringLiteral("DROP TABLE ") + bracketed(table));
}

void renameColumn(const QString& dir, const QString& table, DayColumn column, const QString& newName)
{
    execSql(file(dir), QStringLiteral("ALTER TABLE ") + bracketed(table) + QStringLiteral(" RENAME COLUMN ") +
                           bracketed(Ledger::columnName(column)) + QStringLiteral(" TO ") + bracketed(newName));
}

void swapFirstCountColumns(const QString& dir, const QString& table)
{
    QStringList names = Ledger::columnNames();
    // Positions 1 and 2 are the first two count columns after the date. The table is dropped
    // together with its rows and recreated with those two columns in swapped order.
    names.swapItemsAt(1, 2);
    QString create = QStringLiteral("CREATE TABLE ") + bracketed(table) + QStringLiteral(" (") +
                     bracketed(names.at(0)) + QStringLiteral(" char(20)");
    for (int c = 1; c < names.size(); ++c)
        create += QStringLiteral(", ") + bracketed(names.at(c)) + QStringLiteral(" int default 0");
    execSql(file(dir), QStringLiteral("DROP TABLE IF EXISTS ") + bracketed(table) + QStringLiteral("; ") + create +
                           QLatin1Char(')'));
}

} // namespace monthtables
