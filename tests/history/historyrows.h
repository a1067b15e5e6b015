#pragma once

#include "browserprofiles.h"
#include "chromiumschema.h"
#include "historyfixtures.h"
#include "historyservice.h"
#include "workerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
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
                                         "-wal",          [](qint64 micros) { return fromChromiumTime(micros); }};

inline void PrintTo(const BrowserFamily& family, std::ostream* out) {
    *out << family.name;
}

// The UTC date-time of a moment given in microseconds since 1601-01-01 UTC, to the millisecond below.
inline QDateTime timeOf(qint64 micros1601) {
    const qint64 micros = fromChromiumTime(micros1601);
    return QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0 ? 1 : 0), Qt::UTC);
}

inline std::string textOf(const QDateTime& time) {
    return time.isValid() ? time.toString(Qt::ISODateWithMs).toStdString() : "<no time>";
}

// A history entry as the tests compare it.
struct HistoryRow {
    std::optional<QString> url;
    std::optional<QString> title;
    QDateTime lastVisited;
    bool operator==(const HistoryRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HistoryRow& row) {
    return out << (row.url ? row.url->toStdString() : "<none>") << " | "
               << (row.title ? row.title->toStdString() : "<none>") << " | " << textOf(row.lastVisited);
}

// The row of a record a browser's history handed out, after checking what every such record holds.
inline HistoryRow rowOf(const HistoryRecord& record) {
    EXPECT_TRUE(!record.lastVisited.isValid() || record.lastVisited.timeSpec() == Qt::UTC)
        << textOf(record.lastVisited);
    EXPECT_FALSE(record.lastUpdated.isValid());
    EXPECT_FALSE(record.expires.isValid());
    EXPECT_EQ(record.flags, 0u);
    return {record.url, record.title, record.lastVisited};
}

inline std::vector<HistoryRow> readRows(HistoryService& service, const QString& prefix = QString()) {
    std::vector<HistoryRow> rows;
    service.enumerate(prefix, 0, [&](HistoryRecord&& r) { rows.push_back(rowOf(r)); });
    return rows;
}

inline std::vector<HistoryRow> readVisitedRows(HistoryService& service, const QString& prefix, const QDateTime& from,
                                               const QDateTime& to) {
    const std::atomic<bool> cancel{false};
    std::vector<HistoryRow> rows;
    service.enumerateVisited(
        prefix, from, to, [&](HistoryRecord&& r) { rows.push_back(rowOf(r)); }, cancel);
    return rows;
}

// The rows of `rows` last visited in [from, to), in their order; a row without a time comes before every time.
inline std::vector<HistoryRow> visitedIn(const std::vector<HistoryRow>& rows, const QDateTime& from,
                                         const QDateTime& to) {
    std::vector<HistoryRow> kept;
    for (const HistoryRow& row : rows) {
        const bool afterFrom = !from.isValid() || (row.lastVisited.isValid() && row.lastVisited >= from);
        const bool beforeTo = to.isValid() && (!row.lastVisited.isValid() || row.lastVisited < to);
        if (afterFrom && beforeTo)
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

// Sets the process's time zone for one test (a POSIX rule needs no zone database).
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) : m_old(qgetenv("TZ")), m_hadOld(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneGuard() {
        if (m_hadOld)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    QByteArray m_old;
    bool m_hadOld;
};
