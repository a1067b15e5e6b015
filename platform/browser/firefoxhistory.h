#pragma once

#include "profilehistory.h"

#include <QByteArray>

// The places.sqlite file of a Firefox profile: table `moz_places`, last visits in microseconds since 1970 UTC.
// Places without a visit (bookmarks never visited, or kept when history was cleared) are not history entries.
class FirefoxHistory : public ProfileHistory {
public:
    using ProfileHistory::ProfileHistory;

    void addUrl(const QString& url, const QString& title, const QDateTime& when) override;
    // Removes the URL's visits, and its place unless a bookmark or keyword still refers to it.
    void deleteUrl(const QString& url) override;
    // Removes every visit and every place nothing else refers to; bookmarked places stay, unvisited.
    void clear() override;
    // The profile's "lock" symbolic link names "<address>:+<pid>".
    bool browserRunning() const override;

    // The value Firefox keeps in moz_places.url_hash for a URL.
    static std::uint64_t urlHash(const QByteArray& url);

protected:
    QStringList companionSuffixes() const override { return {QStringLiteral("-wal")}; }
    bool readsInPlace() const override { return false; }
    QString historyTable() const override { return QStringLiteral("moz_places"); }
    const char* selectAllSql() const override;
    const char* selectPrefixSql() const override;
    const char* selectVisitedSql() const override;
    const char* selectVisitedPrefixSql() const override;
    QString visitTimesTable() const override { return QStringLiteral("moz_places"); }
    QDateTime visitTime(std::int64_t stored) const override;
    std::int64_t storedTime(const QDateTime& when) const override;
    // Lets the file's foreign keys take along what hangs on the places and visits a change removes.
    void prepareWriting(HistoryDatabase& db) const override;
};
