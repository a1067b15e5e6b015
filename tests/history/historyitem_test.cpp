#include "historyitem.h"
#include "historyrows.h"

#include <gtest/gtest.h>

namespace {

TEST(HistoryItemTest, TextsAreEmptyWhenAbsentEndAtNulAndReadAlike) {
    const HistoryItem absent(HistoryRecord{std::nullopt, std::nullopt, {}, {}, {}, 0x8001});
    EXPECT_EQ(absent.url(), QString());
    EXPECT_EQ(absent.title(), QString());
    EXPECT_EQ(absent.flags(), 0x8001u);

    const HistoryItem cut(
        HistoryRecord{QString::fromUtf16(u"http://a/1\0tail", 15), QString::fromUtf16(u"检举\0x", 4), {}, {}, {}, 0});
    EXPECT_EQ(cut.url(), QStringLiteral("http://a/1"));
    EXPECT_EQ(cut.title(), QStringLiteral("检举"));
    EXPECT_EQ(cut.url(), cut.url());
}

TEST(HistoryItemTest, TimesAreShiftedToLocalWallClockAndDropMilliseconds) {
    const ZoneGuard zone("CST-8"); // eight hours east of UTC, no daylight saving
    struct Case {
        QDateTime utc;
        int milliseconds;
        QDate date;
        QTime time;
    };
    const Case cases[] = {
        {QDateTime(QDate(2008, 3, 15), QTime(2, 30, 5), Qt::UTC), 750, QDate(2008, 3, 15), QTime(10, 30, 5)},
        // Late in the UTC evening is the next local morning: the tally must see the local date.
        {QDateTime(QDate(2008, 3, 14), QTime(16, 0, 0), Qt::UTC), 0, QDate(2008, 3, 15), QTime(0, 0, 0)},
        {QDateTime(QDate(2008, 3, 14), QTime(15, 59, 59), Qt::UTC), 999, QDate(2008, 3, 14), QTime(23, 59, 59)},
        // Before 1970 the milliseconds are cut towards the past as well.
        {QDateTime(QDate(1969, 12, 31), QTime(15, 59, 59), Qt::UTC), 500, QDate(1969, 12, 31), QTime(23, 59, 59)},
        {QDateTime(QDate(1601, 1, 1), QTime(0, 0, 1), Qt::UTC), 0, QDate(1601, 1, 1), QTime(8, 0, 1)},
        {QDateTime(QDate(9999, 12, 31), QTime(15, 59, 59), Qt::UTC), 0, QDate(9999, 12, 31), QTime(23, 59, 59)},
    };
    for (const Case& c : cases) {
        const QDateTime time = c.utc.addMSecs(c.milliseconds);
        const HistoryItem item(HistoryRecord{QStringLiteral("u"), QStringLiteral("t"), time, {}, {}, 0});
        const HistoryItem others(HistoryRecord{QStringLiteral("u"), QStringLiteral("t"), {}, time, time, 0});
        const QDateTime visited = item.lastVisited();
        EXPECT_EQ(visited.date(), c.date) << textOf(time);
        EXPECT_EQ(visited.time(), c.time) << textOf(time);
        EXPECT_EQ(others.lastUpdated(), visited);
        EXPECT_EQ(others.expires(), visited);
        EXPECT_EQ(visited.toUTC(), c.utc);
    }
}

TEST(HistoryItemTest, TimesThatCannotBeShownGiveTheZeroDate) {
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    const ZoneGuard zone("EST5"); // west of UTC: the first hours of 1601 fall before 1601 in local time
    const QDateTime cases[] = {
        QDateTime(),
        QDateTime(QDate(1601, 1, 1), QTime(1, 0), Qt::UTC),
        QDateTime(QDate(10000, 1, 1), QTime(6, 0), Qt::UTC), // past the year 9999
        QDateTime(QDate(-4000, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(200000, 1, 1), QTime(0, 0), Qt::UTC),
    };
    for (const QDateTime& time : cases) {
        const HistoryItem item(HistoryRecord{QStringLiteral("http://a/"), QStringLiteral("t"), time, time, time, 3});
        EXPECT_EQ(item.lastVisited(), zero) << textOf(time);
        EXPECT_EQ(item.lastUpdated(), zero) << textOf(time);
        EXPECT_EQ(item.expires(), zero) << textOf(time);
        // The other properties stay as they are.
        EXPECT_EQ(item.url(), QStringLiteral("http://a/"));
        EXPECT_EQ(item.flags(), 3u);
    }
}

// A visit at 00:30 belongs to its own day in every season, whatever the season of the reading: the offset is
// the one in force at the visit.
TEST(HistoryItemTest, TheOffsetInForceAtTheTimeApplies) {
    // Daylight saving from the second Sunday of March to the first Sunday of November.
    const ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    const struct {
        QDateTime utc;
        QDate date;
        QTime time;
        int offset;
    } cases[] = {
        {QDateTime(QDate(2008, 7, 15), QTime(4, 30), Qt::UTC), QDate(2008, 7, 15), QTime(0, 30), -4 * 3600},
        {QDateTime(QDate(2008, 1, 15), QTime(5, 30), Qt::UTC), QDate(2008, 1, 15), QTime(0, 30), -5 * 3600},
        // The hour before and after the spring change (2008-03-09 02:00 local became 03:00).
        {QDateTime(QDate(2008, 3, 9), QTime(6, 59, 59), Qt::UTC), QDate(2008, 3, 9), QTime(1, 59, 59), -5 * 3600},
        {QDateTime(QDate(2008, 3, 9), QTime(7, 0), Qt::UTC), QDate(2008, 3, 9), QTime(3, 0), -4 * 3600},
        // The hour the autumn change shows twice (2008-11-02 02:00 local became 01:00): the same wall clock,
        // told apart by the offset.
        {QDateTime(QDate(2008, 11, 2), QTime(5, 30), Qt::UTC), QDate(2008, 11, 2), QTime(1, 30), -4 * 3600},
        {QDateTime(QDate(2008, 11, 2), QTime(6, 30), Qt::UTC), QDate(2008, 11, 2), QTime(1, 30), -5 * 3600},
        // Far from today the zone's rule still applies.
        {QDateTime(QDate(2500, 7, 15), QTime(4, 30), Qt::UTC), QDate(2500, 7, 15), QTime(0, 30), -4 * 3600},
    };
    for (const auto& c : cases) {
        const HistoryItem item(HistoryRecord{QStringLiteral("u"), QStringLiteral("t"), c.utc, {}, {}, 0});
        EXPECT_EQ(item.lastVisited().date(), c.date) << textOf(c.utc);
        EXPECT_EQ(item.lastVisited().time(), c.time) << textOf(c.utc);
        EXPECT_EQ(item.lastVisited().offsetFromUtc(), c.offset) << textOf(c.utc);
        EXPECT_EQ(item.lastVisited().toUTC(), c.utc);
    }
}

// Nothing but the environment changes between the readings: the history calls nothing to make the new zone known.
TEST(HistoryItemTest, AZoneChangedInTheEnvironmentIsSeenAtTheNextReading) {
    const ZoneGuard zone("CST-8");
    const HistoryItem item(HistoryRecord{
        QStringLiteral("u"), QStringLiteral("t"), QDateTime(QDate(2008, 3, 14), QTime(20, 0), Qt::UTC), {}, {}, 0});
    EXPECT_EQ(item.lastVisited().date(), QDate(2008, 3, 15));
    qputenv("TZ", "EST5");
    EXPECT_EQ(item.lastVisited().date(), QDate(2008, 3, 14));
    EXPECT_EQ(item.lastVisited().time(), QTime(15, 0));
}

} // namespace
