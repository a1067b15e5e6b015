/*
 * Checks that reading a browser history limited to a span of visit times hands out exactly what
 * the whole reading holds in that span, in the same order, for both the Chromium and Firefox
 * families. The fixtures are a generated month of pages whose microsecond times are converted into
 * each family's stored form and written with shuffled, spaced row ids, so neither row order nor id
 * order follows time. The cases compare readVisitedRows against visitedIn applied to readRows, and
 * then check bounds to the microsecond, stored values outside the span a date-time can hold, local
 * days when the clocks change, profile order, the query plan, and calling off a reading. Each case
 * writes its fixtures into the fixture's temporary folder before building a BrowserHistory over
 * them.
 */
#include "browserhistory.h"
#include "chromiumhistory.h"
#include "firefoxhistory.h"
#include "historycollection.h"
#include "historyrows.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace {

// 86,400 seconds times 1,000,000 microseconds.
constexpr qint64 DayMicros = 86400000000LL;
constexpr int Days = 30;
// The day the generated histories start, in microseconds since 1601 UTC.
const qint64 FirstDay = toChromiumTime(QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC));

// Day 0 is FirstDay, and negative days fall before it; dayStart(-1) is the midnight before the
// month. The int is promoted to qint64 before multiplying, so it cannot overflow.
qint64 dayStart(int day) {
    return FirstDay + day * DayMicros;
}

// The day most cases look at, and the pages placed at its edges.
constexpr int Day = 10;
// All the edge pages share this prefix, so a reading with this prefix returns only them.
const QString EdgePrefix = QStringLiteral("http://ask.example/edge/");

struct Page {
    std::optional<QByteArray> url;
    QByteArray title;
    std::vector<qint64> visits; // microseconds since 1601, in the order they were made
};

// A month of visits with many of them on and next to midnight, pages visited again on later days, and pages laid
// on the edges of `Day`; stored in an order of row ids that is neither the order of making nor that of time.
std::vector<Page> monthOfPages() {
    // The fixed seeds here and in entriesOf make every run produce the same month and the same
    // ids.
    std::mt19937_64 random(20260301);
    std::uniform_int_distribution<qint64> dayOffset(0, DayMicros - 1);
    // Draws from 0 to 2^20 inclusive and is used modulo small counts.
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    // The mix of schemes and letter case gives each test prefix a different subset of pages.
    const char* const starts[] = {"http://ask.example/q/", "https://ask.example/a/", "HTTP://ask.example/q/",
                                  "http://other.example/", "ftp://files.example/"};
    std::vector<Page> pages;
    for (int i = 0; i < 600; ++i) {
        Page page{QByteArray(starts[pick(random) % 5]) + QByteArray::number(i), "title " + QByteArray::number(i), {}};
        const int visits = 1 + pick(random) % 4;
        for (int v = 0; v < visits; ++v) {
            const int day = pick(random) % Days;
            // Three placements out of four put the visit on midnight or one microsecond either
            // side of it. For day 0, dayStart(0) - 1 falls on the last microsecond before the
            // month.
            switch (pick(random) % 4) {
            case 0:
                page.visits.push_back(dayStart(day));
                break;
            case 1:
                page.visits.push_back(dayStart(day) - 1);
                break;
            case 2:
                page.visits.push_back(dayStart(day) + 1);
                break;
            default:
                page.visits.push_back(dayStart(day) + dayOffset(random));
            }
        }
        pages.push_back(std::move(page));
    }
    const auto edge = [&](const char* name, std::vector<qint64> visits) {
        pages.push_back({(EdgePrefix + QLatin1String(name)).toUtf8(), QByteArray(name), std::move(visits)});
    };
    // The edge pages sit at the start of `Day`, at the next midnight, on its last microsecond, and
    // within its first millisecond. Others sit just before the day, are visited again two days
    // later, or were also visited a week before.
    edge("at-from", {dayStart(Day)});
    edge("at-to", {dayStart(Day + 1)});
    edge("last-microsecond", {dayStart(Day + 1) - 1});
    edge("first-millisecond", {dayStart(Day) + 999});
    edge("before-from", {dayStart(Day) - 1});
    edge("revisited-later", {dayStart(Day) + 5 * 3600000000LL, dayStart(Day + 2) + 1000});
    edge("visited-before-too", {dayStart(Day - 7), dayStart(Day) + 3600000000LL});
    // Gives a page without an address, so ranges are shown to keep rows whose URL is null.
    pages.push_back({std::nullopt, "no address", {dayStart(Day) + 7200000000LL}});
    return pages;
}

// Ids 1 to n are shuffled and tripled, leaving gaps; with 608 pages they run from 3 to 1824. Each
// entry's time is its latest stored visit, and the remaining visits stay in the order they were
// made.
std::vector<FixtureEntry> entriesOf(const BrowserFamily& family, const std::vector<Page>& pages) {
    std::vector<qint64> ids(pages.size());
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    std::vector<FixtureEntry> entries;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        std::vector<qint64> times;
        for (const qint64 visit : page.visits)
            times.push_back(family.stored(visit));
        const auto last = std::max_element(times.begin(), times.end());
        FixtureEntry entry{page.url, page.title, *last};
        entry.id = ids[i] * 3;
        // Erasing comes after `last` is dereferenced. With equal maxima, only the first of them is
        // removed.
        times.erase(last);
        entry.earlierVisits = times;
        entries.push_back(std::move(entry));
    }
    // Rows that were never visited: no history in either reading.
    FixtureEntry unvisited{QByteArray("http://ask.example/q/bookmarked"), QByteArray("kept"),
                           family.family == BrowserProfile::Family::Chromium ? std::optional<qint64>(0) : std::nullopt};
    unvisited.bookmarked = true;
    entries.push_back(unvisited);
    return entries;
}

// Each test gets its own temporary folder, which is deleted with the fixture.
class VisitedRangeTest : public ::testing::TestWithParam<BrowserFamily> {
protected:
    BrowserProfile monthProfile() {
        return profileWith(GetParam(), m_dir.filePath(QStringLiteral("p")), entriesOf(GetParam(), monthOfPages()));
    }

    QTemporaryDir m_dir;
};

// For every prefix and every range, the range reading must equal the whole reading filtered by
// visitedIn, row for row and in the same order.
TEST_P(VisitedRangeTest, ARangeHandsOutWhatTheWholeReadingHasInItInTheSameOrder) {
    BrowserHistory history({monthProfile()});
    const QDateTime from = timeOf(dayStart(Day));
    const QDateTime to = timeOf(dayStart(Day + 1));
    // Bounds that no stored value reaches, in the past and in the future.
    const QDateTime longBefore(QDate(-300000, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime longAfter(QDate(300000, 1, 1), QTime(0, 0), Qt::UTC);

    struct Range {
        const char* name;
        QDateTime from;
        QDateTime to;
    };
    std::vector<Range> ranges = {
        {"the day", from, to},
        // The stored microseconds are finer than the bounds: a millisecond holds a thousand stored values.
        {"the day moved by a millisecond", from.addMSecs(1), to.addMSecs(1)},
        {"the day moved back by a millisecond", from.addMSecs(-1), to.addMSecs(-1)},
        {"a week", timeOf(dayStart(Day - 7)), timeOf(dayStart(Day))},
        {"all of time", longBefore, longAfter},
        {"from the start of time", QDateTime(), timeOf(dayStart(5))},
        {"to no time", from, QDateTime()},
        {"empty", from, from},
        {"backwards", to, from},
    };
    // Days -1 to 30 add 32 ranges, covering each day of the month plus the day before it and the
    // day after it.
    for (int day = -1; day <= Days; ++day)
        ranges.push_back({"one day of the month", timeOf(dayStart(day)), timeOf(dayStart(day + 1))});

    // An empty prefix filters nothing. Both sides of each comparison use the same prefix, so the
    // comparison holds whatever case rule the reading applies.
    for (const QString& prefix : {QString(), QStringLiteral("http://ask.example/"), QStringLiteral("HTTP"),
                                  QStringLiteral("https"), EdgePrefix}) {
        const std::vector<HistoryRow> whole = readRows(history, prefix);
        for (const Range& range : ranges) {
            SCOPED_TRACE(testing::Message() << range.name << " [" << textOf(range.from) << ", " << textOf(range.to)
                                            << ") prefix \"" << prefix.toStdString() << '"');
            EXPECT_EQ(readVisitedRows(history, prefix, range.from, range.to), visitedIn(whole, range.from, range.to));
        }
    }

    // The data reaches the edges: a last visit on `from` counts, one on `to` does not, one within the millisecond
    // after a bound is on the bound, and a later visit moves a page out of the day.
    // Row order is the shuffled row ids' here; the comparisons above hold it.
    const auto edgeUrls = [&](const QDateTime& rangeFrom, const QDateTime& rangeTo) {
        std::vector<QString> urls = urlsOfRows(readVisitedRows(history, EdgePrefix, rangeFrom, rangeTo));
        std::sort(urls.begin(), urls.end());
        return urls;
    };
    // The expected URLs are sorted because the reading hands rows out in shuffled row-id order.
    // at-from, first-millisecond (999 µs into the day), last-microsecond and visited-before-too
    // are inside the day. at-to, before-from and revisited-later, whose last visit is two days
    // later, are not.
    EXPECT_EQ(edgeUrls(from, to), (std::vector<QString>{EdgePrefix + QStringLiteral("at-from"),
                                                        EdgePrefix + QStringLiteral("first-millisecond"),
                                                        EdgePrefix + QStringLiteral("last-microsecond"),
                                                        EdgePrefix + QStringLiteral("visited-before-too")}));
    // Moving both bounds 1 ms later drops at-from, and also drops first-millisecond, whose time
    // falls on the old bound. at-to joins because it now lies before the new `to`.
    EXPECT_EQ(
        edgeUrls(from.addMSecs(1), to.addMSecs(1)),
        (std::vector<QString>{EdgePrefix + QStringLiteral("at-to"), EdgePrefix + QStringLiteral("last-microsecond"),
                              EdgePrefix + QStringLiteral("visited-before-too")}));
    // The whole day without a prefix must hold more than 8 rows and exactly one address-less page,
    // timed two hours after midnight.
    const std::vector<HistoryRow> day = readVisitedRows(history, QString(), from, to);
    EXPECT_GT(day.size(), 8u);
    EXPECT_EQ(std::count(day.begin(), day.end(),
                         HistoryRow{std::nullopt, QStringLiteral("no address"), timeOf(dayStart(Day) + 7200000000LL)}),
              1);
}

// Stored values no browser writes, from a damaged file: before 1601, or so far on that no date-time of the
// statistics holds them.
TEST_P(VisitedRangeTest, TimesOutsideTheSpanAreNoTimeAndInNoRangeFromATime) {
    const BrowserFamily& family = GetParam();
    // max/10 is 922337203685477580 µs, the last value the cases give a date-time; one more has
    // none.
    const qint64 latest = std::numeric_limits<qint64>::max() / 10;
    const struct {
        const char* url;
        qint64 micros1601;
        QDateTime time;
    } cases[] = {
        {"http://a.example/before-1601", -5, QDateTime()},
        {"http://a.example/first-microsecond", 1, QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)},
        {"http://a.example/first-millisecond-end", 999, QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)},
        {"http://a.example/second-millisecond", 1000, QDateTime(QDate(1601, 1, 1), QTime(0, 0, 0, 1), Qt::UTC)},
        {"http://a.example/latest", latest, QDateTime(QDate(30828, 9, 14), QTime(2, 48, 5, 477), Qt::UTC)},
        {"http://a.example/past-latest", latest + 1, QDateTime()},
        {"http://a.example/end-of-64-bits", std::numeric_limits<qint64>::max(), QDateTime()},
    };
    std::vector<FixtureEntry> entries;
    std::vector<HistoryRow> expected;
    for (const auto& c : cases) {
        entries.push_back({QByteArray(c.url), QByteArray("t"), family.stored(c.micros1601)});
        expected.push_back({QString::fromLatin1(c.url), QStringLiteral("t"), c.time});
    }
    BrowserHistory history({profileWith(family, m_dir.filePath(QStringLiteral("p")), entries)});
    // Values outside the span come back with a null time instead of being dropped, and 1 µs and
    // 999 µs both fall on the first millisecond of 1601.
    ASSERT_EQ(readRows(history), expected);

    const QDateTime longBefore(QDate(-300000, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime longAfter(QDate(300000, 1, 1), QTime(0, 0), Qt::UTC);
    const auto urlsIn = [&](const QDateTime& from, const QDateTime& to) {
        return urlsOfRows(readVisitedRows(history, QString(), from, to));
    };
    const std::vector<QString> withTimes{
        QStringLiteral("http://a.example/first-microsecond"), QStringLiteral("http://a.example/first-millisecond-end"),
        QStringLiteral("http://a.example/second-millisecond"), QStringLiteral("http://a.example/latest")};
    // Bounds on both sides keep only the four rows that have times. A null `from` admits all seven
    // rows, null times included. `to` at 1000 µs is exclusive, so second-millisecond is left out.
    EXPECT_EQ(urlsIn(longBefore, longAfter), withTimes);
    EXPECT_EQ(urlsIn(QDateTime(), longAfter).size(), std::size(cases));
    EXPECT_EQ(urlsIn(longBefore, timeOf(1000)),
              (std::vector<QString>{QStringLiteral("http://a.example/first-microsecond"),
                                    QStringLiteral("http://a.example/first-millisecond-end")}));
}

// A local day read from the browser's own file: its first and its last microsecond are the day's, the microsecond
// before it and the next midnight are not, on the days the clocks change too.
TEST_P(VisitedRangeTest, ALocalDayHoldsItsFirstAndLastMicrosecondOnly) {
    // In this POSIX zone, local midnight is 05:00 UTC in winter and 04:00 UTC in summer, so
    // 2026-03-08 lasts 23 hours and 2026-11-01 lasts 25, as the cases' bounds show.
    const ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    const auto utc = [](int month, int day, int hour) {
        return toChromiumTime(QDateTime(QDate(2026, month, day), QTime(hour, 0), Qt::UTC));
    };
    const struct {
        QDate day;
        qint64 start; // microseconds since 1601 of its local midnight and of the next
        qint64 end;
    } cases[] = {
        {QDate(2026, 1, 15), utc(1, 15, 5), utc(1, 16, 5)},
        {QDate(2026, 3, 8), utc(3, 8, 5), utc(3, 9, 4)},
        {QDate(2026, 11, 1), utc(11, 1, 4), utc(11, 2, 5)},
    };
    // Never set, so each day is read to the end.
    const std::atomic<bool> cancel{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        const BrowserFamily& family = GetParam();
        BrowserHistory history(
            {profileWith(family, m_dir.filePath(c.day.toString(Qt::ISODate)),
                         {{QByteArray("http://a.example/before"), QByteArray("t"), family.stored(c.start - 1)},
                          {QByteArray("http://a.example/first"), QByteArray("t"), family.stored(c.start)},
                          {QByteArray("http://a.example/last"), QByteArray("t"), family.stored(c.end - 1)},
                          {QByteArray("http://a.example/after"), QByteArray("t"), family.stored(c.end)}})});
        // Items are numbered from 1. The four stored values sit one microsecond either side of
        // each midnight, so only `first` and `last` belong to the day.
        HistoryCollection collection(history);
        collection.refreshDay(QString(), c.day, cancel);
        ASSERT_EQ(collection.count(), 2);
        EXPECT_EQ(collection.item(1)->url(), QStringLiteral("http://a.example/first"));
        EXPECT_EQ(collection.item(2)->url(), QStringLiteral("http://a.example/last"));
        EXPECT_EQ(collection.item(1)->lastVisited(), QDateTime(c.day, QTime(0, 0)));
        EXPECT_EQ(collection.item(2)->lastVisited().date(), c.day);
        // The last microsecond, 23:59:59.999999, must compare equal to 23:59:59, so item times are
        // checked to the whole second.
        EXPECT_EQ(collection.item(2)->lastVisited().time(), QTime(23, 59, 59));
    }
}

// The fourth field is the row id. Both noon rows share a time and come out in id order (early is
// 10, late is 40), other-day falls outside the range, and the second profile's row follows all of
// the first profile's.
TEST_P(VisitedRangeTest, ProfilesComeOneAfterTheOtherInTheRange) {
    const BrowserFamily& family = GetParam();
    const qint64 noon = dayStart(Day) + DayMicros / 2;
    const BrowserProfile first =
        profileWith(family, m_dir.filePath(QStringLiteral("first")),
                    {{QByteArray("http://a.example/late"), QByteArray("t"), family.stored(noon), 40},
                     {QByteArray("http://a.example/other-day"), QByteArray("t"), family.stored(noon + DayMicros), 20},
                     {QByteArray("http://a.example/early"), QByteArray("t"), family.stored(noon), 10}});
    const BrowserProfile second =
        profileWith(family, m_dir.filePath(QStringLiteral("second")),
                    {{QByteArray("http://b.example/only"), QByteArray("t"), family.stored(dayStart(Day))}});
    BrowserHistory history({first, second});
    EXPECT_EQ(
        urlsOfRows(readVisitedRows(history, QStringLiteral("http"), timeOf(dayStart(Day)), timeOf(dayStart(Day + 1)))),
        (std::vector<QString>{QStringLiteral("http://a.example/early"), QStringLiteral("http://a.example/late"),
                              QStringLiteral("http://b.example/only")}));
}

// Exposes the statements the range reading runs.
class ChromiumStatements : public ChromiumHistory {
public:
    using ChromiumHistory::ChromiumHistory;
    using ChromiumHistory::selectVisitedPrefixSql;
    using ChromiumHistory::selectVisitedSql;
};

// The using-declarations make the protected statement accessors public for the plan test.
class FirefoxStatements : public FirefoxHistory {
public:
    using FirefoxHistory::FirefoxHistory;
    using FirefoxHistory::selectVisitedPrefixSql;
    using FirefoxHistory::selectVisitedSql;
};

// The lines of SQLite's plan for `sql` on `file`.
std::vector<std::string> planOf(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    std::vector<std::string> lines;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return lines;
}

TEST_P(VisitedRangeTest, TheRangeIsFoundThroughTheBrowsersIndexOfTimes) {
    const BrowserProfile profile = monthProfile();
    settleLog(profile.historyFile);
    const bool isChromium = GetParam().family == BrowserProfile::Family::Chromium;
    // Both are built on the same profile, but only the statements of the family under test are
    // planned.
    const ChromiumStatements chromium(profile);
    const FirefoxStatements firefox(profile);
    const std::string index = isChromium ? "visits_time_index" : "moz_places_lastvisitdateindex";
    // Each statement's plan must name the family's time index and must have no line containing
    // "SCAN" followed by the family's table.
    const std::string fullScan = std::string("SCAN ") + GetParam().table;
    for (const char* sql :
         isChromium ? std::vector<const char*>{chromium.selectVisitedSql(), chromium.selectVisitedPrefixSql()}
                    : std::vector<const char*>{firefox.selectVisitedSql(), firefox.selectVisitedPrefixSql()}) {
        SCOPED_TRACE(sql);
        const std::vector<std::string> plan = planOf(profile.historyFile, sql);
        EXPECT_TRUE(std::any_of(plan.begin(), plan.end(),
                                [&](const std::string& line) { return line.find(index) != std::string::npos; }));
        EXPECT_TRUE(std::none_of(plan.begin(), plan.end(),
                                 [&](const std::string& line) { return line.find(fullScan) != std::string::npos; }));
    }
}

TEST_P(VisitedRangeTest, ACallOffStopsTheReadingAndIsNoSkippedProfile) {
    const BrowserFamily& family = GetParam();
    const QDateTime from = timeOf(dayStart(Day));
    const QDateTime to = timeOf(dayStart(Day + 1));
    // The first entry handed out calls the reading off: while entries of the first profile remain, and when it
    // was the first profile's last one, so that the call-off meets the next profile.
    for (const qint64 secondEntry : {dayStart(Day) + 1, dayStart(Day + 1)}) {
        SCOPED_TRACE(secondEntry == dayStart(Day) + 1 ? "entries remain" : "last entry of the profile");
        QTemporaryDir dir;
        const BrowserProfile first =
            profileWith(family, dir.filePath(QStringLiteral("first")),
                        {{QByteArray("http://a.example/1"), QByteArray("t"), family.stored(dayStart(Day))},
                         {QByteArray("http://a.example/2"), QByteArray("t"), family.stored(secondEntry)}});
        // A discovered profile that cannot be read, which a reading not called off would skip.
        const BrowserProfile unreadable = profileWith(family, dir.filePath(QStringLiteral("second")), {});
        // An empty file takes the place of a database.
        ASSERT_TRUE(QFile::resize(unreadable.historyFile, 0));
        BrowserHistory history({first, unreadable});

        std::atomic<bool> cancel{false};
        int handedOut = 0;
        // The reading must end with ErrorNumber::Cancelled after handing out exactly one record,
        // and the unreadable profile must not be listed as skipped, since the call-off stops the
        // reading before that profile.
        EXPECT_EQ(workErrorOf([&] {
                      history.enumerateVisited(
                          QString(), from, to,
                          [&](HistoryRecord&&) {
                              ++handedOut;
                              cancel = true;
                          },
                          cancel);
                  }),
                  ErrorNumber::Cancelled);
        EXPECT_EQ(handedOut, 1);
        EXPECT_TRUE(history.skippedProfiles().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, VisitedRangeTest, ::testing::Values(ChromiumFamily, FirefoxFamily),
                         [](const auto& info) { return std::string(info.param.name); });

// With the visits table dropped, the range reading must still equal the whole reading filtered to
// the day, without skipping the profile. The non-empty check keeps the comparison from passing on
// two empty results.
TEST(ChromiumVisitedRangeTest, AFileWithoutVisitsIsReadWholeAndFiltered) {
    QTemporaryDir dir;
    const BrowserProfile profile =
        profileWith(ChromiumFamily, dir.filePath(QStringLiteral("Default")), entriesOf(ChromiumFamily, monthOfPages()));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(profile.historyFile.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE visits", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    BrowserHistory history({profile});
    const QDateTime from = timeOf(dayStart(Day));
    const QDateTime to = timeOf(dayStart(Day + 1));
    for (const QString& prefix : {QString(), QStringLiteral("http://ask.example/")}) {
        const std::vector<HistoryRow> expected = visitedIn(readRows(history, prefix), from, to);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(readVisitedRows(history, prefix, from, to), expected);
    }
    EXPECT_TRUE(history.skippedProfiles().isEmpty());
}

} // namespace
