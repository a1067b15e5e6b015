#pragma once

// Small browser history files for the tests of the history readers: the browsers' own schemas and a few pages
// visited at one moment.

#include "chromiumschema.h"
#include "firefoxschema.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>

namespace historyfiles {

// When the pages were visited: 2026-03-14 12:00 UTC, in microseconds since 1970.
inline constexpr std::int64_t VisitedAt = 1773489600000000LL;

inline void execOrFail(sqlite3* db, const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
    sqlite3_free(message);
}

inline void insertPages(sqlite3* db, const char* sql, std::int64_t time, const QStringList& urls) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &insert, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (const QString& url : urls) {
        const QByteArray bytes = url.toUtf8();
        sqlite3_bind_text(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, time);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

// A closed Chromium's History at `path` holding `urls`.
inline void writeChromiumHistory(const QString& path, const QStringList& urls) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    execOrFail(db, ChromiumHistorySchema);
    insertPages(db, "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES(?1, 'page', 1, ?2)",
                toChromiumTime(VisitedAt), urls);
    sqlite3_close(db);
}

// A running Firefox's places.sqlite at `path` holding `urls`: the browser's connection stays open while the object
// lives, and its last commit is still in the write-ahead log, so the file can be read in place only together with
// its log. The pages are in the file itself.
class RunningFirefoxPlaces {
public:
    RunningFirefoxPlaces(const QString& path, const QStringList& urls) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &m_db), SQLITE_OK);
        execOrFail(m_db, "PRAGMA wal_autocheckpoint=0");
        execOrFail(m_db, FirefoxPlacesSchema);
        insertPages(m_db, "INSERT INTO moz_places(url, title, last_visit_date) VALUES(?1, 'page', ?2)", VisitedAt,
                    urls);
        execOrFail(m_db, "PRAGMA wal_checkpoint(TRUNCATE)");
        execOrFail(m_db, "INSERT INTO moz_meta VALUES('running', 1)");
    }
    ~RunningFirefoxPlaces() { sqlite3_close(m_db); }
    RunningFirefoxPlaces(const RunningFirefoxPlaces&) = delete;
    RunningFirefoxPlaces& operator=(const RunningFirefoxPlaces&) = delete;

private:
    sqlite3* m_db = nullptr;
};

// A running Chromium's History at `path` holding `urls`, caught in the middle of a transaction while the object
// lives: the browser's connection spilled changed pages into the file and keeps their old content in the journal,
// so that only a copy rolled back reads the file right.
class ChromiumMidTransaction {
public:
    ChromiumMidTransaction(const QString& path, const QStringList& urls) {
        writeChromiumHistory(path, urls);
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &m_db), SQLITE_OK);
        execOrFail(m_db, "PRAGMA journal_mode=TRUNCATE; PRAGMA cache_size=1; BEGIN; "
                         "UPDATE urls SET title = 'uncommitted'; "
                         "INSERT INTO urls(url, title, last_visit_time) SELECT url || '/uncommitted', "
                         "hex(randomblob(2000)), last_visit_time FROM urls");
        for (int i = 0; i < 4; ++i)
            execOrFail(m_db, "INSERT INTO urls(url, title, last_visit_time) SELECT url || 'x', hex(randomblob(2000)), "
                             "last_visit_time FROM urls");
    }
    ~ChromiumMidTransaction() {
        execOrFail(m_db, "ROLLBACK");
        sqlite3_close(m_db);
    }
    ChromiumMidTransaction(const ChromiumMidTransaction&) = delete;
    ChromiumMidTransaction& operator=(const ChromiumMidTransaction&) = delete;

private:
    sqlite3* m_db = nullptr;
};

// A closed Firefox's places.sqlite at `path` holding `urls`.
inline void writeFirefoxPlaces(const QString& path, const QStringList& urls) {
    const RunningFirefoxPlaces closedAtOnce(path, urls);
}

} // namespace historyfiles
