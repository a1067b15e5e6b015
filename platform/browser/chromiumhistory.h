#pragma once

#include "profilehistory.h"

// The History file of a Chromium-family profile: table `urls`, last visits in microseconds since 1601 UTC.
class ChromiumHistory : public ProfileHistory {
public:
    using ProfileHistory::ProfileHistory;

    void addUrl(const QString& url, const QString& title, const QDateTime& when) override;
    void deleteUrl(const QString& url) override;
    // Empties the history and what hangs on it (visits, search terms, most-visited segments, annotations). The
    // pages bookmarked in the profile's Bookmarks file stay in `urls` unvisited, as the browser's own clear leaves
    // them, and are no longer listed; downloads and everything else stay.
    void clear() override;
    // The user data folder's SingletonLock names "<host>-<pid>"; a lock of another machine counts as running.
    bool browserRunning() const override;

protected:
    QStringList companionSuffixes() const override { return {QStringLiteral("-journal")}; }
    bool readsInPlace() const override { return true; }
    QString historyTable() const override { return QStringLiteral("urls"); }
    const char* selectAllSql() const override;
    const char* selectPrefixSql() const override;
    const char* selectVisitedSql() const override;
    const char* selectVisitedPrefixSql() const override;
    QString visitTimesTable() const override { return QStringLiteral("visits"); }
    QDateTime visitTime(std::int64_t stored) const override;
    std::int64_t storedTime(const QDateTime& when) const override;
};
