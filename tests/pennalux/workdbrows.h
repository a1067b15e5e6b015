/*
 * Reads a month table straight from a work database file with plain SQLite calls, so tests can
 * check what was stored without going through the program's own code. storedRows gives each row's
 * date text and two counts in rowid order, and tableExists asks sqlite_master for a table of that
 * name. Both open the file read-only. A file that will not open, or a query that will not prepare,
 * gives an empty list or false rather than an error.
 */
#pragma once

#include <QString>

#include <sqlite3.h>

#include <optional>
#include <utility>
#include <vector>

// The stored rows of a month table, read straight from the file: (date text, 推荐数量, 加精数量).
struct StoredRow {
    QString date;
    int recommend = 0;
    int featured = 0;
    bool operator==(const StoredRow&) const = default;
};

inline std::vector<StoredRow> storedRows(const QString& file, const QString& table) {
    std::vector<StoredRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = (QStringLiteral("SELECT [统计日期], [推荐数量], [加精数量] FROM [") + table +
                                QStringLiteral("] ORDER BY rowid"))
                                   .toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                                sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)});
        }
        sqlite3_finalize(st);
    }
    // Closed even when opening failed, since SQLite usually hands back a handle then too; closing
    // a null handle does nothing.
    sqlite3_close(db);
    return rows;
}

inline bool tableExists(const QString& file, const QString& table) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &st, nullptr) ==
            SQLITE_OK) {
            const QByteArray name = table.toUtf8();
            sqlite3_bind_text(st, 1, name.constData(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}
