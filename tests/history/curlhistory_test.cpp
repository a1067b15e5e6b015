/*
 * Checks CURLHistory against a FakeHistoryService. The collection starts empty, fills only on
 * Refresh, answers one-based Item lookups, and keeps snapshots from NewEnum alive across later
 * changes. Each test loads the fake with four records, one of them ftp, so an "http" prefix
 * selects three. The tests also check which writes reread the history (DeleteURL, Clear), which
 * edit the held snapshot in place (Remove) and which leave it alone (AddURL).
 */
#include "curlhistory.h"
#include "fakehistoryservice.h"

#include <gtest/gtest.h>

namespace {

// Builds a record with the given url and title and zero in every other field, so its flags are 0.
HistoryRecord record(const QString& url, const QString& title = QStringLiteral("t")) {
    return {url, title, 0, 0, 0, 0};
}

std::vector<QString> urlsOf(const HistorySnapshot& snapshot) {
    std::vector<QString> urls;
    for (const auto& item : *snapshot)
        urls.push_back(item->Url());
    return urls;
}

// Runs the action and returns the number of the WorkError it throws, or 0 when it returns
// normally; any other exception passes through to the test.
std::int32_t errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        return error.number();
    }
    return 0;
}

class CURLHistoryTest : public ::testing::Test {
protected:
    CURLHistoryTest() {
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
    // Declared after m_service, so the service is built first, because members are initialised in
    // declaration order.
    CURLHistory m_history{m_service};
};

TEST_F(CURLHistoryTest, StartsEmptyWithoutReadingAndRefreshHandsThePrefixToTheService) {
    EXPECT_EQ(m_service.enumerations, 0);
    EXPECT_EQ(m_history.Count(), 0);

    m_history.Refresh(QStringLiteral("http"), 7);
    EXPECT_EQ(m_service.lastPrefix, QStringLiteral("http"));
    EXPECT_EQ(m_service.lastFlags, 7u);
    EXPECT_EQ(urlsOf(m_history.NewEnum()), list({"http://a/1", "http://a/3", "https://c/4"}));

    m_history.Refresh(QString(), 0);
    EXPECT_EQ(m_history.Count(), 4);
}

TEST_F(CURLHistoryTest, ItemIsOneBasedAndRefusesPositionsOutside) {
    m_history.Refresh(QString(), 0);
    EXPECT_EQ(m_history.Item(1)->Url(), QStringLiteral("http://a/1"));
    EXPECT_EQ(m_history.Item(4)->Url(), QStringLiteral("https://c/4"));
    // 0 and -1 fall below the one-based range, and 5 is one past the four items.
    for (int index : {0, -1, 5})
        EXPECT_EQ(errorOf([&] { m_history.Item(index); }), ErrorNumber::OutOfRange) << index;
}

TEST_F(CURLHistoryTest, RemoveDeletesTheItemsUrlAndShiftsTheRestWithoutRereading) {
    m_history.Refresh(QStringLiteral("http"), 0);
    const HistorySnapshot walk = m_history.NewEnum();
    m_history.Remove(1);
    EXPECT_EQ(m_service.deleted, (std::vector<std::pair<QString, std::uint32_t>>{{QStringLiteral("http://a/1"), 0}}));
    EXPECT_EQ(m_service.enumerations, 1);
    EXPECT_EQ(urlsOf(m_history.NewEnum()), list({"http://a/3", "https://c/4"}));
    EXPECT_EQ(m_history.Item(1)->Url(), QStringLiteral("http://a/3"));
    // A walk begun before goes on over the items it started with.
    EXPECT_EQ(walk->size(), 3u);

    // Outside the snapshot nothing is deleted.
    EXPECT_EQ(errorOf([&] { m_history.Remove(3); }), ErrorNumber::OutOfRange);
    EXPECT_EQ(m_service.deleted.size(), 1u);
    // A failing service leaves the item in place.
    m_service.failWrites = true;
    EXPECT_EQ(errorOf([&] { m_history.Remove(1); }), ErrorNumber::BrowserRunning);
    EXPECT_EQ(m_history.Count(), 2);
}

TEST_F(CURLHistoryTest, AddUrlChangesTheHistoryButNotTheSnapshot) {
    m_history.Refresh(QStringLiteral("http"), 0);
    m_history.AddURL(QStringLiteral("http://new/5"), QStringLiteral("新"), 0);
    EXPECT_EQ(m_history.Count(), 3);
    m_history.Refresh(QStringLiteral("http"), 0);
    EXPECT_EQ(m_history.Count(), 4);
    EXPECT_EQ(m_history.Item(4)->Title(), QStringLiteral("新"));
}

TEST_F(CURLHistoryTest, ClearAndDeleteUrlRereadEverythingAndKeepRunningWalksAlive) {
    m_history.Refresh(QStringLiteral("http"), 0);
    const HistorySnapshot walk = m_history.NewEnum();

    m_history.DeleteURL(QStringLiteral("http://a/3"), 5);
    EXPECT_EQ(m_service.deleted.back(), std::make_pair(QStringLiteral("http://a/3"), 5u));
    // DeleteURL rereads with an empty prefix, so the ftp record that the earlier "http" refresh
    // left out now appears.
    EXPECT_EQ(m_service.lastPrefix, QString());
    EXPECT_EQ(urlsOf(m_history.NewEnum()), list({"http://a/1", "ftp://b/2", "https://c/4"}));

    m_history.Clear();
    EXPECT_EQ(m_service.clears, 1);
    EXPECT_EQ(m_history.Count(), 0);
    EXPECT_EQ(urlsOf(walk), list({"http://a/1", "http://a/3", "https://c/4"}));
}

TEST_F(CURLHistoryTest, AFailedRefreshKeepsTheOldSnapshotOrWhatWasReadBeforeTheFailure) {
    m_history.Refresh(QString(), 0);
    ASSERT_EQ(m_history.Count(), 4);

    m_service.failAtStart = true;
    m_service.failure = ErrorNumber::BadBrowserFile;
    EXPECT_EQ(errorOf([&] { m_history.Refresh(QStringLiteral("http"), 0); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(m_history.Count(), 4);

    m_service.failAtStart = false;
    m_service.failAfter = 2;
    EXPECT_EQ(errorOf([&] { m_history.Refresh(QStringLiteral("http"), 0); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(urlsOf(m_history.NewEnum()), list({"http://a/1", "http://a/3"}));

    // Clear propagates a refused clearing and reads nothing then.
    m_service.failWrites = true;
    const int enumerations = m_service.enumerations;
    EXPECT_EQ(errorOf([&] { m_history.Clear(); }), ErrorNumber::BadBrowserFile);
    EXPECT_EQ(m_service.enumerations, enumerations);
}

} // namespace
