#pragma once

#include "browserprofiles.h"
#include "historyfixtures.h"
#include "historyservice.h"
#include "workerror.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

// What the history tests need to know of one browser family to build its files and read them back.
struct BrowserFamily {
    const char* name;
    BrowserProfile::Family family;
    const char* fileName;
    void (*write)(const QString&, const std::vector<FixtureEntry>&);
    const char* table;
    const char* timeColumn;
    // The side file SQLite keeps beside the history file: the journal or the write-ahead log.
    const char* sideSuffix;
    // The stored value of a moment given in microseconds since 1601-01-01 UTC.
    qint64 (*stored)(qint64 micros1601);
};

inline const BrowserFamily ChromiumFamily{
    "Chromium", BrowserProfile::Family::Chromium,    "History", writeChromiumFixture, "urls", "last_visit_time",
    "-journal", [](qint64 micros) { return micros; }};
inline const BrowserFamily FirefoxFamily{"Firefox",       BrowserProfile::Family::Firefox,
                                         "places.sqlite", writeFirefoxFixture,
                                         "moz_places",    "last_visit_date",
                                         "-wal",          [](qint64 micros) { return micros - 11644473600000000LL; }};

inline void PrintTo(const BrowserFamily& family, std::ostream* out) {
    *out << family.name;
}

// The file time of a moment given in microseconds since 1601-01-01 UTC.
inline std::uint64_t fileTimeOf(qint64 micros1601) {
    return std::uint64_t(micros1601) * 10;
}

// A history entry as the tests compare it.
struct HistoryRow {
    std::optional<QString> url;
    std::optional<QString> title;
    std::uint64_t lastVisited;
    bool operator==(const HistoryRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HistoryRow& row) {
    return out << (row.url ? row.url->toStdString() : "<none>") << " | "
               << (row.title ? row.title->toStdString() : "<none>") << " | " << row.lastVisited;
}

inline std::vector<HistoryRow> readRows(HistoryService& service, const QString& prefix = QString()) {
    std::vector<HistoryRow> rows;
    service.enumerate(prefix, 0, [&](HistoryRecord&& r) { rows.push_back({r.url, r.title, r.lastVisited}); });
    return rows;
}

inline std::vector<HistoryRow> readVisitedRows(HistoryService& service, const QString& prefix, std::uint64_t from,
                                               std::uint64_t to) {
    const std::atomic<bool> cancel{false};
    std::vector<HistoryRow> rows;
    service.enumerateVisited(
        prefix, from, to,
        [&](HistoryRecord&& r) {
            EXPECT_EQ(r.lastUpdated, 0u);
            EXPECT_EQ(r.expires, 0u);
            EXPECT_EQ(r.flags, 0u);
            rows.push_back({r.url, r.title, r.lastVisited});
        },
        cancel);
    return rows;
}

// The rows of `rows` last visited in [from, to), in their order.
inline std::vector<HistoryRow> visitedIn(const std::vector<HistoryRow>& rows, std::uint64_t from, std::uint64_t to) {
    std::vector<HistoryRow> kept;
    for (const HistoryRow& row : rows) {
        if (row.lastVisited >= from && row.lastVisited < to)
            kept.push_back(row);
    }
    return kept;
}

inline std::vector<QString> urlsOfRows(const std::vector<HistoryRow>& rows) {
    std::vector<QString> urls;
    for (const HistoryRow& row : rows)
        urls.push_back(row.url.value_or(QStringLiteral("<none>")));
    return urls;
}

// The number of the WorkError `action` throws, 0 when it throws none.
inline std::int32_t workErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
        return error.number();
    }
    return 0;
}

// A discovered profile of `family` in the folder `dir` (made when missing) holding `entries`.
inline BrowserProfile profileWith(const BrowserFamily& family, const QString& dir,
                                  const std::vector<FixtureEntry>& entries) {
    QDir().mkpath(dir);
    BrowserProfile profile;
    profile.family = family.family;
    profile.profileDir = dir;
    profile.historyFile = dir + QLatin1Char('/') + QLatin1String(family.fileName);
    family.write(profile.historyFile, entries);
    return profile;
}

// Settles a Firefox file's write-ahead log into the file and removes the log, as a clean quit of the browser does.
inline void settleLog(const QString& file) {
    queryValue(file, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
}
