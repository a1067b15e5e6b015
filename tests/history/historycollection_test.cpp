/*
 * Runs the same scenarios as the CURLHistory tests against HistoryCollection's lower-case
 * interface, so both collections are held to the same behaviour over FakeHistoryService. A further
 * test covers refreshDay, which asks the service for one local calendar day as a UTC range and
 * keeps only the visits inside it.
 */
#include "fakehistoryservice.h"
#include "historycollection.h"
#include "historyrows.h"

#include <gtest/gtest.h>

namespace {

HistoryRecord record(const QString& url, const QString& title = QStringLiteral("t")) {
    // Fields between title and flags are value-initialised with {}, and flags is 0.
    return {url, title, {}, {}, {}, 0};
}

std::vector<QString> urlsOf(const HistorySnapshot& snapshot) {
    std::vector<QString> urls;
    for (const auto& item : *snapshot)
        urls.push_back(item->url());
    return urls;
}

std::int32_t errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        return error.number();
    }
    return 0;
}

class HistoryCollectionTest : public ::testing::Test {
protected:
    HistoryCollectionTest() {
        m_service.records = {record(QStringLiteral("http://a/1")), record(QStringLiteral("ftp://b/2")),
                             record(QStringLiteral("http://a/3")), record(QStringLiteral("https://c/4"))};
    }
    static std::vector<QString> list(std::initializer_list<const char*> urls) {
        std::vector<QString> out;
        for (const char* url : urls)
            out.push_back(QString::fromUtf8(url));
        return out;
    }

    FakeHistoryService m_service;
    // Declared after m_service so the service exists before the collection is built from it.
    HistoryCollection m_history{m_service};
};

TEST_F(HistoryCollectionTest, StartsEmptyWithoutReadingAndRefreshHandsThePrefixToTheService) {
    EXPECT_EQ(m_service.enumerations, 0);
    EXPECT_EQ(m_history.count(), 0);

    m_history.refresh(QStringLiteral("http"), 7);
    EXPECT_EQ(m_service.lastPrefix, QStringLiteral("http"));
    EXPECT_EQ(m_service.lastFlags, 7u);
    EXPECT_EQ(urlsOf(m_history.snapshot()), list({"http://a/1", "http://a/3", "https://c/4"}));

    m_history.refresh(QString(), 0);
    EXPECT_EQ(m_history.count(), 4);
}

TEST_F(HistoryCollectionTest, ItemIsOneBasedAndRefusesPositionsOutside) {
    m_history.refresh(QString(), 0);
    EXPECT_EQ(m_history.item(1)->url(), QStringLiteral("http://a/1"));
    EXPECT_EQ(m_history.item(4)->url(), QStringLiteral("https://c/4"));
    for (int index : {0, -1, 5})
        EXPECT_EQ(errorOf([&] { m_history.item(index); }), ErrorNumber::OutOfRange) << index;
}

TEST_F(HistoryCollectionTest, RemoveDeletesTheItemsUrlAndShiftsTheRestWithoutRereading) {
    m_history.refresh(QStringLiteral("http"), 0);
    const HistorySnapshot walk = m_history.snapshot();
    m_history.remove(1);
    EXPECT_EQ(m_service.deleted, (std::vector<std::pair<QString, std::uint32_t>>{{QStringLiteral("http://a/1"), 0}}));
    EXPECT_EQ(m_service.enumerations, 1);
    EXPECT_EQ(urlsOf(m_history.snapshot()), list({"http://a/3", "https://c/4"}));
    EXPECT_EQ(m_history.item(1)->url(), QStringLiteral("http://a/3"));
    // A walk begun before goes on over the items it started with.
    EXPECT_EQ(walk->size(), 3u);

    // Outside the snapshot nothing is deleted.
    EXPECT_EQ(errorOf([&] { m_history.remove(3); }), ErrorNumber::OutOfRange);
    EXPECT_EQ(m_service.deleted.size(), 1u);
    // A failing service leaves the item in place.
    m_service.failWrites = true;
    // failWrites makes the fake throw its default failure, BrowserRunning, before touching
    // records, so the count stays at 2.
    EXPECT_EQ(errorOf([&] { m_history.remove(1); }), ErrorNumber::BrowserRunning);
    EXPECT_EQ(m_history.count(), 2);
}

TEST_F(HistoryCollectionTest, AddUrlChangesTheHistoryButNotTheSnapshot) {
    m_history.refresh(QStringLiteral("http"), 0);
    // The new record goes to the service only and shows up as item 4 after the next refresh.
    m_history.addUrl(QStringLiteral("http://new/5"), QStringLiteral("新"), 0);
    EXPECT_EQ(m_history.count(), 3);
    m_history.refresh(QStringLiteral("http"), 0);
    EXPECT_EQ(m_history.count(), 4);
    EXPECT_EQ(m_history.item(4)->title(), QStringLiteral("新"));
}

TEST_F(HistoryCollectionTest, ClearAndDeleteUrlRereadEverythingAndKeepRunningWalksAlive) {
    m_history.refresh(QStringLiteral("http"), 0);
    const HistorySnapshot walk = m_history.snapshot();

    m_history.deleteUrl(QStringLiteral("http://a/3"), 5);
    EXPECT_EQ(m_service.deleted.back(), std::make_pair(QStringLiteral("http://a/3"), 5u));
    EXPECT_EQ(m_service.lastPrefix, QString());
    EXPECT_EQ(urlsOf(m_history.snapshot()), list({"http://a/1", "ftp://b/2", "https://c/4"}));

    m_history.clear();
    EXPECT_EQ(m_service.clears, 1);
    EXPECT_EQ(m_history.count(), 0);
    // walk still holds the three http items from before deleteUrl and clear, though the collection
    // now holds none.
    EXPECT_EQ(urlsOf(walk), list({"http://a/1", "http://a/3", "https://c/4"}));
}

TEST_F(HistoryCollectionTest, AFailedRefreshKeepsTheOldSnapshotOrWhatWasReadBeforeTheFailure) {
    m_history.refresh(QString(), 0);
    ASSERT_EQ(m_history.count(), 4);

    m_service.failAtStart = true;
    m_service.failure = ErrorNumber::BadBrowserFile;
    EXPECT_EQ(errorOf([&] { m_history.refresh(QStringLiteral("http"), 0); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(m_history.count(), 4);

    m_service.failAtStart = false;
    m_service.failAfter = 2;
    // The fake hands over two matches, then throws at the third, and the two read so far become
    // the snapshot.
    EXPECT_EQ(errorOf([&] { m_history.refresh(QStringLiteral("http"), 0); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(urlsOf(m_history.snapshot()), list({"http://a/1", "http://a/3"}));

    // Clear propagates a refused clearing and reads nothing then.
    m_service.failWrites = true;
    const int enumerations = m_service.enumerations;
    // failure is still BadBrowserFile from above, so that is the number clear passes on.
    EXPECT_EQ(errorOf([&] { m_history.clear(); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(m_service.enumerations, enumerations);
}

// A day runs from its local midnight to the next, 23 or 25 hours later on the days the clocks change; the service
// is asked for that range in UTC.
TEST_F(HistoryCollectionTest, RefreshDayReadsFromLocalMidnightToTheNext) {
    // The rule is US Eastern time: EST at UTC-5, and EDT at UTC-4 from the second Sunday of March
    // to the first Sunday of November, which in 2008 are 9 March and 2 November.
    const ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    const auto utc = [](int month, int day, int hour) {
        return QDateTime(QDate(2008, month, day), QTime(hour, 0), Qt::UTC);
    };
    // 15 January is a plain EST day, 05:00 to 05:00 UTC. 9 March starts at 05:00 UTC, but the next
    // midnight falls at 04:00 UTC, 23 hours later. 2 November starts at 04:00 UTC under EDT and
    // ends at 05:00 UTC under EST, 25 hours later.
    const struct {
        QDate day;
        QDateTime from;
        QDateTime to;
    } cases[] = {
        {QDate(2008, 1, 15), utc(1, 15, 5), utc(1, 16, 5)},
        {QDate(2008, 3, 9), utc(3, 9, 5), utc(3, 10, 4)},
        {QDate(2008, 11, 2), utc(11, 2, 4), utc(11, 3, 5)},
    };
    // Never set, so each refreshDay runs to the end of the records.
    const std::atomic<bool> cancel{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        m_service.records.clear();
        // One visit a millisecond on either side of each bound checks that from is included and to
        // is excluded.
        m_service.visit(QStringLiteral("http://a/before"), QStringLiteral("t"), c.from.addMSecs(-1));
        m_service.visit(QStringLiteral("http://a/first"), QStringLiteral("t"), c.from);
        m_service.visit(QStringLiteral("http://a/last"), QStringLiteral("t"), c.to.addMSecs(-1));
        m_service.visit(QStringLiteral("http://a/after"), QStringLiteral("t"), c.to);
        m_history.refreshDay(QStringLiteral("http"), c.day, cancel);

        // lastRange holds what the service was asked for, which must equal the case's UTC bounds.
        EXPECT_EQ(m_service.lastRange, std::make_pair(c.from, c.to));
        EXPECT_EQ(m_service.lastRange.first.timeSpec(), Qt::UTC);
        EXPECT_EQ(m_service.lastRange.second.timeSpec(), Qt::UTC);
        ASSERT_EQ(urlsOf(m_history.snapshot()), list({"http://a/first", "http://a/last"}));
        // Even the visit one millisecond before to, 23:59:59.999 local time, still falls on c.day.
        EXPECT_EQ(m_history.item(1)->lastVisited().date(), c.day);
        EXPECT_EQ(m_history.item(2)->lastVisited().date(), c.day);
    }
}

} // namespace
