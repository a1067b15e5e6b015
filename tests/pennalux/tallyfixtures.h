#pragma once

#include "fileledger.h"
#include "ledger.h"
#include "testenvironment.h"
#include "workconnection.h"

#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <ostream>

// What the counter's tests share: the site's two page kinds, the day the fake clock stands on, the day's two
// counts as stored, and a lock that another program holds on the work database.
namespace tallyfixtures {

inline const QString Base = QStringLiteral("http://ask.vardune.com");
inline const QString Pending = Base + QStringLiteral("/z/EditorPendingR");
inline const QString Recommend = Base + QStringLiteral("/z/EditorRecommend");
inline const QString Table = QStringLiteral("3月数据");
inline const QDate Day(2008, 3, 15);
inline const QString DayText = QStringLiteral("2008-3-15");

// A busy timeout that lets a test wait on a held lock many times over.
constexpr int ShortBusyMs = 20;

struct Counts {
    int recommend = 0;
    int featured = 0;
    bool operator==(const Counts&) const = default;
};

inline void PrintTo(const Counts& counts, std::ostream* out) {
    *out << "{" << counts.recommend << ", " << counts.featured << "}";
}

inline Counts countsOf(const DayRow& row) {
    return {row.counts[DayColumn::Recommends], row.counts[DayColumn::Featured]};
}

// The day's two counts as stored in the ledger that the folder's settings name, or nothing when the day has no row.
inline std::optional<Counts> storedCounts(const QString& dir, const QDate& day = Day) {
    const std::optional<DayRow> row = openLedger(dir)->readDay(day);
    if (!row)
        return std::nullopt;
    return countsOf(*row);
}

// Another program raises the day's two counts to these, adding the row when there is none.
inline void writeCounts(const QString& dir, const Counts& counts, const QDate& day = Day) {
    openLedger(dir)->changeDay(day, [&](const DayState& now) {
        const Counts before = now.row ? countsOf(*now.row) : Counts{};
        EXPECT_GE(counts.recommend, before.recommend);
        EXPECT_GE(counts.featured, before.featured);
        return DayChange()
            .add(DayColumn::Recommends, counts.recommend - before.recommend)
            .add(DayColumn::Featured, counts.featured - before.featured);
    });
}

// Another program's transaction on the work database, held until release() or the end of the scope.
// "BEGIN IMMEDIATE" keeps out writers; "BEGIN EXCLUSIVE" keeps out readers as well.
class HeldLock {
public:
    HeldLock(const QString& dir, const char* begin) {
        EXPECT_EQ(sqlite3_open(workDbPath(dir).toUtf8().constData(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void release() {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

// Whether any connection holds a lock on the work database: nobody does when an exclusive one can be had at once.
inline bool databaseLocked(const QString& dir) {
    sqlite3* db = nullptr;
    bool locked = true;
    if (sqlite3_open(workDbPath(dir).toUtf8().constData(), &db) == SQLITE_OK) {
        locked = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return locked;
}

} // namespace tallyfixtures
