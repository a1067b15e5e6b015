/*
 * Tests of CacheCounter, the counter's pass over a FakeCache. A counter is made, then startDay,
 * checkLedger and loadDay run in that order. After that each runPass lists the cache and counts
 * pages of the Pending and Recommend kinds. It adds them to the day's row in a FileLedger, records
 * the counted pages there, and deletes them from the cache, so the record empties again. A
 * CountsRecorder follows every counter and keeps each label value it showed. The cases cover
 * counting rules, start-up and save failures, held locks, kills at set points, refused deletions,
 * tick timing, and day and month changes.
 */
#include "cachecounter.h"

#include "countsrecorder.h"
#include "fakecache.h"
#include "monthtables.h"
#include "settingsfile.h"
#include "tallyfixtures.h"
#include "testenvironment.h"
#include "unprivileged.h"
#include "workerror.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

using namespace tallyfixtures;

// Lets gtest print a StepResult in failure messages as its state, plus routine and number when a
// failure is set, rather than as raw bytes.
static void PrintTo(const StepResult& result, std::ostream* out) {
    *out << "{state " << static_cast<int>(result.state);
    if (result.failure)
        *out << ", routine " << static_cast<int>(result.failure->routine) << ", number " << result.failure->number;
    *out << "}";
}

namespace {

// The counts the window showed last, -1 for one it never showed.
Counts lastShown(const CountsRecorder& shown) {
    // -1 stands for a kind the window never showed, so a test expecting stored counts such as {0,
    // 0} fails when no label was written at all.
    return {shown.recommendShown.empty() ? -1 : shown.recommendShown.back(),
            shown.featuredShown.empty() ? -1 : shown.featuredShown.back()};
}

// Stands for the program being killed at that moment: nothing after it runs.
struct Killed {};

// Short names for the two states the tests compare most often.
constexpr auto Done = StepResult::State::Done;
constexpr auto Busy = StepResult::State::Busy;

// Members are built in declaration order. newTally needs cache, env.clock, the settings in env's
// folder, the ledger and shown, so tally has to come last. The empty database is installed in
// SetUp, after tally exists; the tests reach the file only through start() and later calls.
class CacheCounterTest : public ::testing::Test {
protected:
    TestEnvironment env;
    FakeCache cache;
    CountsRecorder shown;
    // ShortBusyMs goes where the race test passes CacheCounter::BusyTimeoutMs to openLedger.
    FileLedger ledger{env.dir.path(), ThisComputer, ShortBusyMs};
    // A fresh counter for every test; tests that remake it assign newTally() again.
    std::unique_ptr<CacheCounter> tally = newTally();

    // Runs before each test body, so every start finds the delivered empty database file.
    void SetUp() override { env.installEmptyWorkDb(); }
    QString dir() const { return env.dir.path(); }
    // Each new counter is followed by the same recorder, so its label values add to those already
    // kept. The site address is taken from the settings file at this moment, which is why a test
    // that rewrites the settings remakes the counter.
    std::unique_ptr<CacheCounter> newTally() {
        auto counter = std::make_unique<CacheCounter>(cache, env.clock, siteBaseUrlIn(env.dir.path()), ledger);
        shown.follow(*counter);
        return counter;
    }
    // The start-up routines; true when both were done.
    static bool start(CacheCounter& t) {
        // startDay comes first. The && skips loadDay when checkLedger is not Done, so a busy or
        // failed check never loads the day.
        t.startDay();
        return t.checkLedger().state == Done && t.loadDay().state == Done;
    }
    // Shorthand for starting the fixture's own counter.
    bool start() { return start(*tally); }
    // Each call to tick is one timer second of the counter.
    void ticks(int count) {
        for (int i = 0; i < count; ++i)
            tally->tick();
    }
    // The addresses of the entries recorded as counted and not yet removed.
    QSet<QString> countedPages() const {
        // The ledger keeps identities. Identities the cache knows are turned into addresses. Any
        // other value is kept as it stands, such as an address recorded as the page itself.
        QSet<QString> urls;
        for (const QString& identity : ledger.countedPages())
            urls.insert(cache.urlOfIdentity.value(identity, identity));
        return urls;
    }
    // With no day given, reads the counts stored for Day, the day of the test clock's start.
    std::optional<Counts> stored(const QDate& day = Day) const { return storedCounts(dir(), day); }
    // Only entries of the two counted kinds. Other pages such as Base + "/q/5" are left out, so an
    // empty list means every countable page was deleted.
    QStringList pagesInCache() const {
        QStringList urls;
        for (const CacheEntry& e : cache.entries) {
            if (e.url.startsWith(Pending) || e.url.startsWith(Recommend))
                urls << e.url;
        }
        return urls;
    }
};

// For example, page(Pending, 3) is Pending + "?qid=3"; the same qid always gives the same address.
QString page(const QString& prefix, int qid) {
    return prefix + QStringLiteral("?qid=%1").arg(qid);
}

// One pass scenario. storedBeforeStart is loaded by start. writtenAfterStart changes the row
// behind the counter's back. entries are address and entry-type pairs. A non-empty siteBaseSetting
// replaces the settings file. counted is what the pass reports, storedAfter is the row after it,
// and deleted lists the addresses in deletion order.
struct PassCase {
    const char* name;
    std::optional<Counts> storedBeforeStart;
    std::optional<Counts> writtenAfterStart; // another program writes the columns meanwhile
    std::vector<std::pair<QString, std::uint32_t>> entries;
    QString siteBaseSetting;
    Counts counted;
    Counts storedAfter;
    QStringList deleted;
};

// Printed as its name, not as its bytes, in the list of tests and in failure messages.
void PrintTo(const PassCase& c, std::ostream* out) {
    *out << c.name;
}

// Fixture with one PassCase as its parameter.
class PassTest : public CacheCounterTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassTest, CountsAddsToTheStoredRowThenDeletes) {
    const PassCase& c = GetParam();
    // Written before start, so loadDay reads these counts as its starting values.
    if (c.storedBeforeStart)
        writeCounts(dir(), *c.storedBeforeStart);
    // The settings file is written raw, as a [setup] section with CRLF line ends, and holds only
    // the site address.
    if (!c.siteBaseSetting.isEmpty()) {
        QFile ini(env.path(QStringLiteral("qdsetup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[setup]\r\nSiteBaseUrl=" + c.siteBaseSetting.toUtf8() + "\r\n");
        ini.close();
        // The site's address is read once, when the counter is made.
        tally = newTally();
    }
    // Start-up must succeed, or the pass below would not count at all.
    ASSERT_TRUE(start());
    // Written after start, so the counter's loaded values are out of date. In
    // ValueRaisedByAnotherProgramIsAddedTo it loaded {4, 1}, the row became {9, 2}, and the pass's
    // {1, 1} must give {10, 3}, not {5, 2}.
    if (c.writtenAfterStart)
        writeCounts(dir(), *c.writtenAfterStart);
    for (const auto& [url, type] : c.entries)
        cache.add(url, type);
    // The number of labels shown so far, so the check below proves the pass itself showed at least
    // one more.
    const std::size_t labelWrites = shown.recommendShown.size();

    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result.state, Done);
    EXPECT_EQ((Counts{pass.recommend, pass.featured}), c.counted);
    EXPECT_EQ(stored(), c.storedAfter);
    EXPECT_EQ(cache.deleted, c.deleted);
    // After a pass whose deletions all went through, no counted-page record is left.
    EXPECT_TRUE(countedPages().isEmpty());
    // The labels show the row as stored after the pass, whether it added to it or only read it.
    EXPECT_GT(shown.recommendShown.size(), labelWrites);
    // The last label equals the stored row, even when the pass added nothing, as in
    // NothingCountedLeavesTheStoredValues where it shows {5, 6}.
    EXPECT_EQ(lastShown(shown), c.storedAfter);
    EXPECT_EQ((Counts{tally->recommendCount(), tally->featuredCount()}), c.storedAfter);
}

// Each case is named by its name field. Some need reading closely. An entry of type Other is
// neither counted nor deleted, while type 3 is both. A page listed twice counts once but both
// entries are deleted. With a site address from the settings, a bare Pending address of the
// default site counts nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassTest,
    ::testing::Values(
        PassCase{"ExactFeaturedPrefixCounts", {}, {}, {{Recommend, 1}}, {}, {0, 1}, {0, 1}, {Recommend}},
        PassCase{"OtherLetterCaseCountsNothing",
                 {},
                 {},
                 {{Base + QStringLiteral("/z/editorrecommend?qid=1"), 1},
                  {QStringLiteral("http://ASK.vardune.com/z/EditorPendingR?qid=2"), 1},
                  {Base + QStringLiteral("/Z/EditorPendingR?qid=3"), 1}},
                 {},
                 {0, 0},
                 {0, 0},
                 {}},
        PassCase{"PrefixInsideAnotherAddressCountsNothing",
                 {},
                 {},
                 {{QStringLiteral("http://other.example/?to=") + page(Pending, 1), 1},
                  {QStringLiteral("https://ask.vardune.com/z/EditorPendingR?qid=2"), 1}},
                 {},
                 {0, 0},
                 {0, 0},
                 {}},
        // Other hosts whose addresses begin with the site's text.
        PassCase{"AnotherHostBeginningWithTheSitesNameCountsNothing",
                 {},
                 {},
                 {{QStringLiteral("http://ask.vardune.com.evil.example/z/EditorPendingR?qid=1"), 1},
                  {QStringLiteral("http://ask.vardune.com@evil.example/z/EditorRecommend?qid=2"), 1},
                  {QStringLiteral("http://ask.vardune.com:8080/z/EditorPendingR?qid=3"), 1}},
                 {},
                 {0, 0},
                 {0, 0},
                 {}},
        PassCase{"OnlyEntriesWithTheNormalBitCount",
                 {},
                 {},
                 {{page(Pending, 1), CacheEntryType::Other}, {page(Pending, 2), 3}},
                 {},
                 {1, 0},
                 {1, 0},
                 {page(Pending, 2)}},
        PassCase{"NothingCountedLeavesTheStoredValues",
                 {{3, 4}},
                 {{5, 6}},
                 {{Base + QStringLiteral("/q/123"), 1}},
                 {},
                 {0, 0},
                 {5, 6},
                 {}},
        PassCase{
            "StoredSevenBecomesEight", {{7, 0}}, {}, {{page(Pending, 9), 1}}, {}, {1, 0}, {8, 0}, {page(Pending, 9)}},
        PassCase{"ValueRaisedByAnotherProgramIsAddedTo",
                 {{4, 1}},
                 {{9, 2}},
                 {{page(Pending, 9), 1}, {page(Recommend, 3), 1}},
                 {},
                 {1, 1},
                 {10, 3},
                 {page(Pending, 9), page(Recommend, 3)}},
        PassCase{
            "BothKindsAmongOtherPages",
            {},
            {},
            {{page(Pending, 1), 1}, {Base + QStringLiteral("/q/5"), 1}, {page(Recommend, 2), 1}, {page(Pending, 3), 1}},
            {},
            {2, 1},
            {2, 1},
            {page(Pending, 1), page(Recommend, 2), page(Pending, 3)}},
        PassCase{"SamePageInTwoPartitionsCountsOnce",
                 {},
                 {},
                 {{page(Pending, 1), 1}, {page(Recommend, 2), 1}, {page(Pending, 1), 1}},
                 {},
                 {1, 1},
                 {1, 1},
                 {page(Pending, 1), page(Pending, 1), page(Recommend, 2)}},
        PassCase{"SiteBaseComesFromTheSettings",
                 {},
                 {},
                 {{QStringLiteral("https://ask.example.org/z/EditorPendingR?qid=1"), 1}, {Pending, 1}},
                 QStringLiteral("https://ask.example.org/"),
                 {1, 0},
                 {1, 0},
                 {QStringLiteral("https://ask.example.org/z/EditorPendingR?qid=1")}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// On an empty database, start makes the month table with one row for Day at {0, 0} and shows that
// row.
TEST_F(CacheCounterTest, StartUpCreatesTheMonthTableAndTheDayRow) {
    ASSERT_TRUE(start());
    EXPECT_EQ(tally->day(), Day);
    EXPECT_EQ(monthtables::rawRows(dir(), Table).size(), 1u);
    EXPECT_EQ(stored(), (Counts{0, 0}));
    EXPECT_EQ(lastShown(shown), (Counts{0, 0}));
}

// Another day's row and the day's own row are already there, so nothing is created. Of {9, 0, 0,
// 0, 2, 3} the counter takes 2 and 3 as its recommend and featured counts. It shows each once and
// leaves the row's other columns as they were.
TEST_F(CacheCounterTest, SecondStartInTheMonthCreatesNothingAndLoadsTheCounts) {
    monthtables::addRow(dir(), Table, QStringLiteral("2008-3-14"), DayCounts{{0, 0, 0, 0, 1, 1}});
    monthtables::addRow(dir(), Table, DayText, DayCounts{{9, 0, 0, 0, 2, 3}});
    tally->startDay();
    EXPECT_EQ(tally->checkLedger(), StepResult::done());
    EXPECT_EQ(tally->loadDay(), StepResult::done());
    EXPECT_EQ(tally->recommendCount(), 2);
    EXPECT_EQ(tally->featuredCount(), 3);
    EXPECT_EQ(shown.recommendShown, std::vector<int>{2});
    EXPECT_EQ(shown.featuredShown, std::vector<int>{3});
    const auto rows = monthtables::rawRows(dir(), Table);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].counts, (DayCounts{{9, 0, 0, 0, 2, 3}}));
}

// Each case damages a fresh environment before start-up and expects the step that failed with its
// error number. After the failure the counter has ended, and a later runPass neither runs nor
// lists the cache.
TEST(CacheCounterStartUp, FailuresAreReturnedWithTheirRoutineAndNumber) {
    const struct {
        const char* name;
        void (*arrange)(const TestEnvironment& env);
        CounterFailure failure;
    } cases[] = {
        {"database missing",
         [](const TestEnvironment& env) { QFile::remove(env.path(QStringLiteral("WorkDB.asa"))); },
         {CounterStep::CheckLedger, ErrorNumber::CannotOpen}},
        // Of any month: the day's counts cannot be added up past it.
        {"renamed column",
         [](const TestEnvironment& env) {
             // The damaged column is in a November table, not the day's month: checkLedger looks
             // at month tables other than the day's own.
             monthtables::addRow(env.dir.path(), QStringLiteral("11月数据"), QStringLiteral("2007-11-1"));
             monthtables::renameColumn(env.dir.path(), QStringLiteral("11月数据"), DayColumn::Featured,
                                       QStringLiteral("精华"));
         },
         {CounterStep::CheckLedger, ErrorNumber::BadTableLayout}},
        {"empty count",
         [](const TestEnvironment& env) {
             // The day's row exists but one count is empty, so checkLedger passes and loadDay
             // reports NullValue.
             monthtables::addRow(env.dir.path(), Table, DayText);
             monthtables::emptyValue(env.dir.path(), Table, DayText, DayColumn::Recommends);
         },
         {CounterStep::LoadDay, ErrorNumber::NullValue}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.installEmptyWorkDb();
        CountsRecorder shown;
        FakeCache cache;
        FileLedger ledger(env.dir.path(), ThisComputer, ShortBusyMs);
        CacheCounter tally(cache, env.clock, siteBaseUrlIn(env.dir.path()), ledger);
        shown.follow(tally);
        c.arrange(env);
        tally.startDay();
        StepResult result = tally.checkLedger();
        // As in start(), loadDay runs only when checkLedger was Done, so each case meets exactly
        // one failing step.
        if (result.state == Done)
            result = tally.loadDay();
        EXPECT_EQ(result, StepResult::failed(c.failure.routine, c.failure.number));
        EXPECT_TRUE(tally.ended());
        // A missing database file is never made.
        EXPECT_EQ(QFile::exists(workDbPath(env.dir.path())), c.failure.number != ErrorNumber::CannotOpen);
        // An ended program counts no more.
        cache.add(page(Pending, 1));
        // ran is false: an ended counter does not start a pass. listCalls staying at 0 shows the
        // cache was never listed.
        EXPECT_FALSE(tally.runPass().ran);
        EXPECT_EQ(cache.listCalls, 0);
    }
}

// The day's row goes to the table of its own month, made when the day first needs it.
TEST_F(CacheCounterTest, LoadingTheDayMakesItsMonthsTable) {
    // A February row already exists; loading a March day must add March's table and leave
    // February's single row alone.
    monthtables::addRow(dir(), QStringLiteral("2月数据"), QStringLiteral("2008-2-29"));
    tally->startDay();
    EXPECT_EQ(tally->loadDay(), StepResult::done());
    EXPECT_EQ(monthtables::rawRows(dir(), Table).size(), 1u);
    EXPECT_EQ(monthtables::rawRows(dir(), QStringLiteral("2月数据")).size(), 1u);
}

// The damage is done to the database after a good start; number is the error expected from
// SaveCounts.
struct SaveFailureCase {
    const char* name;
    void (*damage)(const QString& dir);
    std::int32_t number;
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveFailureTest : public CacheCounterTest, public ::testing::WithParamInterface<SaveFailureCase> {};

// Start succeeds first, so only storing can fail. Nothing may be deleted, since a deleted page
// with no stored count would be lost.
TEST_P(SaveFailureTest, DeletesNothingAndEnds) {
    ASSERT_TRUE(start());
    GetParam().damage(dir());
    cache.add(page(Pending, 1));
    cache.add(page(Recommend, 2));

    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result, StepResult::failed(CounterStep::SaveCounts, GetParam().number));
    EXPECT_FALSE(pass.stored);
    EXPECT_TRUE(cache.deleted.isEmpty());
    EXPECT_EQ(pagesInCache().size(), 2);
    EXPECT_TRUE(tally->ended());
    // The ended counter runs no second pass: listCalls stays at the one listing of the failed
    // pass.
    EXPECT_FALSE(tally->runPass().ran);
    EXPECT_EQ(cache.listCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailureTest,
    ::testing::Values(
        SaveFailureCase{"DatabaseRemoved", [](const QString& dir) { QFile::remove(workDbPath(dir)); },
                        ErrorNumber::CannotOpen},
        SaveFailureCase{"ColumnsSwapped", [](const QString& dir) { monthtables::swapFirstCountColumns(dir, Table); },
                        ErrorNumber::BadTableLayout},
        SaveFailureCase{"CountEmptied",
                        [](const QString& dir) { monthtables::emptyValue(dir, Table, DayText, DayColumn::Featured); },
                        ErrorNumber::NullValue},
        SaveFailureCase{"CountAtItsLargest",
                        [](const QString& dir) {
                            // The stored recommend count is set to the int32 maximum, so adding
                            // the pass's one Pending page cannot fit and Overflow is expected.
                            writeCounts(dir, {std::numeric_limits<std::int32_t>::max(), 0});
                        },
                        ErrorNumber::Overflow}),
    [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

// A read-only database is a passing state: the pass changes nothing, deletes nothing and the counter goes on.
TEST_F(CacheCounterTest, ReadOnlyDatabaseIsWaitedForAndDeletesNothing) {
    // One Pending page is waiting when the database is made read-only.
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    // The checks run as an unprivileged user, because a privileged one may write a file despite
    // its read-only mode bits.
    shareWithUnprivileged(dir());
    ASSERT_TRUE(QFile::setPermissions(workDbPath(dir()), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    const int outcome = runUnprivileged([this] {
        // One pass more than BusyPassesBeforeEnd, each expected busy with NotWritable. The counter
        // still has not ended, unlike the held-lock case below that ends after that many busy
        // passes.
        for (int pass = 0; pass <= CacheCounter::BusyPassesBeforeEnd; ++pass) {
            if (tally->runPass().result != StepResult::busy(CounterStep::SaveCounts, ErrorNumber::NotWritable))
                return 1;
        }
        if (!cache.deleted.isEmpty())
            return 2;
        return tally->ended() ? 3 : 0;
    });

    // The child's exit code names the first check that failed.
    EXPECT_EQ(outcome, 0) << "1: another result, 2: a page was deleted, 3: the counter ended";
}

// The row holds {2, 0} when start loads it.
TEST_F(CacheCounterTest, RemovedDayRowIsAddedAgainWithThePassCounts) {
    writeCounts(dir(), {2, 0});
    ASSERT_TRUE(start());
    // Another program takes the table away with its rows.
    monthtables::dropTable(dir(), Table);
    cache.add(page(Pending, 1));
    cache.add(page(Recommend, 2));

    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result.state, Done);
    EXPECT_EQ(stored(), (Counts{1, 1}));
    EXPECT_EQ(lastShown(shown), (Counts{1, 1}));
    EXPECT_TRUE(pagesInCache().isEmpty());
    EXPECT_FALSE(tally->ended());
}

// Start loads {5, 1}, then the row is raised to {7, 1}.
TEST_F(CacheCounterTest, LabelsShowTheStoredCountsPlusThePassWhileWalking) {
    writeCounts(dir(), {5, 1});
    ASSERT_TRUE(start());
    writeCounts(dir(), {7, 1}); // raised meanwhile; the pass sees it only when it stores
    cache.add(page(Pending, 1));
    cache.add(page(Pending, 2));
    // Clears the label from start, so only the pass's labels are compared.
    shown.recommendShown.clear();

    tally->runPass();

    // Walking two Pending pages shows 5+1=6 and 5+2=7 from the loaded value. Storing adds 2 to the
    // 7 now in the row, and the final label shows 9.
    EXPECT_EQ(shown.recommendShown, (std::vector<int>{6, 7, 9}));
}

// A pass of many pages (a first pass over a full cache) shows each of its first pages, then only now and then,
// and ends on the stored counts: the window is not repainted for every page.
TEST_F(CacheCounterTest, ALongPassShowsItsFirstPagesOneByOneThenNowAndThen) {
    // Far more pages than PagesShownEach, so the walk must thin out its labels.
    constexpr int Pages = 4000;
    ASSERT_TRUE(start());
    for (int i = 1; i <= Pages; ++i)
        cache.add(page(Pending, i));
    shown.recommendShown.clear();

    const PassResult pass = tally->runPass();

    ASSERT_EQ(pass.recommend, Pages);
    // The first PagesShownEach labels are 1, 2, 3 and on, one for each page.
    ASSERT_GT(shown.recommendShown.size(), static_cast<std::size_t>(CacheCounter::PagesShownEach));
    for (int i = 0; i < CacheCounter::PagesShownEach; ++i)
        EXPECT_EQ(shown.recommendShown[static_cast<std::size_t>(i)], i + 1);
    // Fewer labels than half the pages, never decreasing, and ending on the full 4000 that was
    // stored.
    EXPECT_LT(shown.recommendShown.size(), static_cast<std::size_t>(Pages / 2));
    EXPECT_TRUE(std::is_sorted(shown.recommendShown.begin(), shown.recommendShown.end()));
    EXPECT_EQ(shown.recommendShown.back(), Pages);
    EXPECT_EQ(stored(), (Counts{Pages, 0}));
}

// Where the first pass is cut off by a thrown Killed.
enum class KillPoint { DuringTheWalk, BeforeTheFirstDeletion, AfterTheFirstDeletion, AfterTheLastDeletion };

struct KillCase {
    const char* name;
    KillPoint point;
    // How many pages the next run must delete again without counting them.
    int deletedAgainByTheNextRun;
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class KillTest : public CacheCounterTest, public ::testing::WithParamInterface<KillCase> {};

// Each point is one where the counter's work so far must be found again by its next run: a count stored and its
// page still in the cache (counted twice if taken up again), or a page deleted before its count was stored (lost).
TEST_P(KillTest, NextRunCountsEveryPageExactlyOnce) {
    const KillCase& c = GetParam();
    // The row holds {4, 4}. Two Pending pages and one Recommend page follow, so counting each
    // exactly once always ends at {6, 5}.
    writeCounts(dir(), {4, 4});
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    cache.add(page(Recommend, 2));
    cache.add(page(Pending, 3));
    int deletions = 0;
    switch (c.point) {
    case KillPoint::DuringTheWalk:
        // After the second page, before the third.
        shown.onShown = [walked = 0]() mutable {
            if (++walked == 2)
                throw Killed{};
        };
        break;
    case KillPoint::BeforeTheFirstDeletion:
        // Throws before any deletion: all three counts are stored and recorded, so the next run
        // deletes all three again and counts none.
        cache.beforeDelete = [](const QString&) { throw Killed{}; };
        break;
    case KillPoint::AfterTheFirstDeletion:
        // Throws after the first deletion, leaving two recorded pages still in the cache for the
        // next run to delete again.
        cache.onDelete = [](const QString&) { throw Killed{}; };
        break;
    case KillPoint::AfterTheLastDeletion:
        // Counts deletions in the test's own variable; the third one throws, so every page is gone
        // and only the record is left.
        cache.onDelete = [&](const QString&) {
            if (++deletions == 3)
                throw Killed{};
        };
        break;
    }
    EXPECT_THROW(tally->runPass(), Killed);

    // The program starts again.
    tally.reset();
    shown.onShown = {};
    cache.beforeDelete = {};
    cache.onDelete = {};
    cache.deleted.clear();
    tally = newTally();
    ASSERT_TRUE(start());
    // The restarted counter shows what is stored, whatever the kill left behind.
    EXPECT_EQ(lastShown(shown), stored());
    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result.state, Done);
    EXPECT_EQ(stored(), (Counts{6, 5}));
    EXPECT_EQ(pass.deletedAgain.size(), c.deletedAgainByTheNextRun);
    EXPECT_TRUE(pagesInCache().isEmpty());
    EXPECT_TRUE(countedPages().isEmpty());
    EXPECT_EQ(lastShown(shown), (Counts{6, 5}));
}

INSTANTIATE_TEST_SUITE_P(Points, KillTest,
                         ::testing::Values(KillCase{"DuringTheWalk", KillPoint::DuringTheWalk, 0},
                                           KillCase{"BeforeTheFirstDeletion", KillPoint::BeforeTheFirstDeletion, 3},
                                           KillCase{"AfterTheFirstDeletion", KillPoint::AfterTheFirstDeletion, 2},
                                           KillCase{"AfterTheLastDeletion", KillPoint::AfterTheLastDeletion, 0}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Killed once the pages were removed, before their removal was confirmed, and started again after the browser
// fetched the same addresses again (a short session): the new visits are other entries, and count.
TEST_F(CacheCounterTest, ANewVisitOfAnAddressWhoseRemovalWasNotConfirmedCounts) {
    // Three pages are counted, stored as {2, 1}, and then all deleted, but the third deletion
    // throws before the record is cleared.
    ASSERT_TRUE(start());
    const QStringList urls = {page(Pending, 1), page(Recommend, 2), page(Pending, 3)};
    for (const QString& url : urls)
        cache.add(url);
    cache.onDelete = [deletions = 0](const QString&) mutable {
        if (++deletions == 3)
            throw Killed{};
    };
    EXPECT_THROW(tally->runPass(), Killed);
    ASSERT_EQ(stored(), (Counts{2, 1}));
    ASSERT_EQ(countedPages().size(), 3);

    tally.reset();
    cache.onDelete = {};
    // The same addresses are fetched again; the cache holds new entries that are not the recorded
    // ones, so the next pass counts them.
    for (const QString& url : urls)
        cache.add(url);
    tally = newTally();
    ASSERT_TRUE(start());
    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result.state, Done);
    EXPECT_EQ((Counts{pass.recommend, pass.featured}), (Counts{2, 1}));
    // {2, 1} stored before the kill plus {2, 1} from the new visits gives {4, 2}.
    EXPECT_EQ(stored(), (Counts{4, 2}));
    EXPECT_TRUE(pagesInCache().isEmpty());
    EXPECT_TRUE(countedPages().isEmpty());
}

// An earlier version recorded counted pages by their addresses: such a page is not counted again, and the
// record goes with it.
TEST_F(CacheCounterTest, APageRecordedByItsAddressIsNotCountedAgain) {
    // A record keyed by the page's address, as an earlier version wrote it, together with one
    // recommend count.
    ASSERT_TRUE(start());
    ledger.changeDay(Day, [&](const DayState&) {
        DayChange change;
        change.add(DayColumn::Recommends, 1).countedPages = {page(Pending, 1)};
        return change;
    });
    cache.add(page(Pending, 1));
    cache.add(page(Pending, 2));

    const PassResult pass = tally->runPass();

    // Page 1 matches the recorded address, so it is only deleted again. Page 2 is counted, taking
    // the row from 1 to 2.
    EXPECT_EQ(pass.counted, QStringList{page(Pending, 2)});
    EXPECT_EQ(pass.deletedAgain, QStringList{page(Pending, 1)});
    EXPECT_EQ(stored(), (Counts{2, 0}));
    EXPECT_TRUE(pagesInCache().isEmpty());
    EXPECT_TRUE(countedPages().isEmpty());
}

// The cache refuses to delete page 1 until refused is cleared.
TEST_F(CacheCounterTest, RefusedDeletionIsRetriedAndNeverCountedAgain) {
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    cache.add(page(Recommend, 2));
    cache.refused = {page(Pending, 1)};

    // Both pages are counted, but page 1 stays in the cache and its record stays in the ledger.
    PassResult pass = tally->runPass();
    EXPECT_EQ((Counts{pass.recommend, pass.featured}), (Counts{1, 1}));
    EXPECT_TRUE(cache.holds(page(Pending, 1)));
    EXPECT_EQ(countedPages(), QSet<QString>{page(Pending, 1)});

    // Page 1 is still recorded, so this pass tries to delete it again without counting it, and the
    // cache refuses once more.
    pass = tally->runPass();
    EXPECT_EQ(pass.recommend, 0);
    EXPECT_EQ(pass.deletedAgain, QStringList{page(Pending, 1)});
    EXPECT_EQ(stored(), (Counts{1, 1}));

    cache.refused.clear();
    // The deletion now succeeds and the record goes with it; the row keeps {1, 1}.
    pass = tally->runPass();
    EXPECT_EQ(pass.recommend, 0);
    EXPECT_FALSE(cache.holds(page(Pending, 1)));
    EXPECT_TRUE(countedPages().isEmpty());
    EXPECT_EQ(stored(), (Counts{1, 1}));

    // The browser fetches the page again later: a new visit, which counts.
    cache.add(page(Pending, 1));
    pass = tally->runPass();
    EXPECT_EQ(pass.recommend, 1);
    EXPECT_EQ(stored(), (Counts{2, 1}));
}

// The parameter is the statement HeldLock runs to hold the database from outside.
class BusyTest : public CacheCounterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BusyTest, DeletesNothingAndTheNextPassStoresOnce) {
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    cache.add(page(Recommend, 2));
    cache.add(page(Pending, 3));

    // The lock is held through the whole first pass.
    HeldLock lock(dir(), GetParam());
    PassResult pass = tally->runPass();
    // A busy store deletes nothing and does not end the counter; busyPasses counts this one pass.
    EXPECT_EQ(pass.result, StepResult::busy(CounterStep::SaveCounts));
    EXPECT_FALSE(pass.stored);
    EXPECT_TRUE(cache.deleted.isEmpty());
    EXPECT_FALSE(tally->ended());
    EXPECT_EQ(tally->busyPasses(), 1);
    lock.release();
    // After release nothing was stored and nothing recorded, so the next pass must count all three
    // pages once.
    EXPECT_EQ(stored(), (Counts{0, 0}));
    EXPECT_TRUE(countedPages().isEmpty());

    pass = tally->runPass();
    EXPECT_EQ(pass.result, StepResult::done());
    EXPECT_EQ(stored(), (Counts{2, 1}));
    EXPECT_TRUE(pagesInCache().isEmpty());
    // A successful store sets busyPasses back to 0.
    EXPECT_EQ(tally->busyPasses(), 0);
    EXPECT_EQ(lastShown(shown), (Counts{2, 1}));
}

// A writer's lock keeps the store's change out; an exclusive one keeps out its read of the counted pages too.
INSTANTIATE_TEST_SUITE_P(Locks, BusyTest, ::testing::Values("BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // substr(6) drops "BEGIN ", naming the tests IMMEDIATE and EXCLUSIVE.
                             return std::string(info.param).substr(6);
                         });

TEST_F(CacheCounterTest, DatabaseBusyForFifteenPassesInARowEndsTheProgram) {
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    // The lock is held for the whole test, so every store is kept out.
    HeldLock lock(dir(), "BEGIN IMMEDIATE");
    // BusyPassesBeforeEnd - 1 busy passes run without ending the counter; the next one ends it.
    for (int i = 1; i < CacheCounter::BusyPassesBeforeEnd; ++i)
        ASSERT_EQ(tally->runPass().result.state, Busy) << "pass " << i;

    const PassResult last = tally->runPass();

    // Reaching the limit turns busy into a failure with Timeout, and still nothing is deleted.
    EXPECT_EQ(last.result, StepResult::failed(CounterStep::SaveCounts, ErrorNumber::Timeout));
    EXPECT_TRUE(tally->ended());
    EXPECT_TRUE(cache.deleted.isEmpty());
    // The page is counted by the next start.
    lock.release();
    // The page was never deleted, so a new counter counts it once: {1, 0}.
    tally = newTally();
    ASSERT_TRUE(start());
    tally->runPass();
    EXPECT_EQ(stored(), (Counts{1, 0}));
}

// A Done pass between two runs of BusyPassesBeforeEnd - 1 busy passes resets the count, so the
// counter never reaches its end.
TEST_F(CacheCounterTest, OnlyBusyPassesInARowCountTowardsTheEnd) {
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    auto lock = std::make_unique<HeldLock>(dir(), "BEGIN IMMEDIATE");
    for (int i = 1; i < CacheCounter::BusyPassesBeforeEnd; ++i)
        ASSERT_EQ(tally->runPass().result.state, Busy);
    lock.reset();
    ASSERT_EQ(tally->runPass().result.state, Done);
    cache.add(page(Pending, 2));
    lock = std::make_unique<HeldLock>(dir(), "BEGIN IMMEDIATE");
    for (int i = 1; i < CacheCounter::BusyPassesBeforeEnd; ++i)
        ASSERT_EQ(tally->runPass().result.state, Busy);
    EXPECT_FALSE(tally->ended());
}

TEST_F(CacheCounterTest, BusyStartUpIsFinishedByTheFirstPass) {
    {
        // Looking at the ledger only reads: only a lock that keeps out readers keeps it waiting.
        HeldLock lock(dir(), "BEGIN EXCLUSIVE");
        // Under an exclusive lock the check is busy, leaving start-up unfinished.
        tally->startDay();
        EXPECT_EQ(tally->checkLedger(), StepResult::busy(CounterStep::CheckLedger));
    }
    // Meanwhile the other program writes counts of the day.
    writeCounts(dir(), {6, 1});
    cache.add(page(Recommend, 1));

    // The pass finishes start-up and reads {6, 1}. It then adds its one Recommend page to the
    // featured count: {6, 2}.
    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result.state, Done);
    EXPECT_EQ(stored(), (Counts{6, 2}));
    EXPECT_EQ(lastShown(shown), (Counts{6, 2}));
}

TEST_F(CacheCounterTest, BusyDayRowAtStartUpIsLoadedByTheFirstPass) {
    writeCounts(dir(), {4, 4});
    tally->startDay();
    ASSERT_EQ(tally->checkLedger(), StepResult::done());
    {
        HeldLock lock(dir(), "BEGIN IMMEDIATE");
        // A writer's lock keeps loadDay busy, though checkLedger got through.
        EXPECT_EQ(tally->loadDay(), StepResult::busy(CounterStep::LoadDay));
    }

    // With nothing in the cache, the pass only loads the day's row, so both the labels and the row
    // are {4, 4}.
    const PassResult pass = tally->runPass();

    EXPECT_EQ(pass.result.state, Done);
    EXPECT_EQ(lastShown(shown), (Counts{4, 4}));
    EXPECT_EQ(stored(), (Counts{4, 4}));
}

TEST_F(CacheCounterTest, EndingDuringTheWalkStoresWhatWasCounted) {
    writeCounts(dir(), {1, 0});
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    cache.add(page(Recommend, 2));
    cache.add(page(Pending, 3));
    // The program starts ending once the second page is counted.
    shown.onShown = [this, walked = 0]() mutable {
        if (++walked == 2)
            tally->stopWalking();
    };

    const PassResult pass = tally->runPass();

    // The pass stops early but still stores. {1, 0} plus one Pending and one Recommend gives {2,
    // 1}, and only those two pages are deleted.
    EXPECT_TRUE(pass.cutShort);
    EXPECT_TRUE(pass.stored);
    EXPECT_EQ(stored(), (Counts{2, 1}));
    EXPECT_EQ(cache.deleted, (QStringList{page(Pending, 1), page(Recommend, 2)}));
    EXPECT_EQ(pagesInCache(), QStringList{page(Pending, 3)});
    EXPECT_TRUE(countedPages().isEmpty());

    // What the walk did not reach is counted by the next run.
    shown.onShown = {};
    // The page the walk never reached is counted now: {3, 1}.
    tally->runPass();
    EXPECT_EQ(stored(), (Counts{3, 1}));
}

TEST_F(CacheCounterTest, APassRunsOnTheTwentiethTickAfterTheLastEnded) {
    ASSERT_TRUE(start());
    cache.add(page(Pending, 1));
    cache.add(Base + QStringLiteral("/q/2"));
    cache.add(Base + QStringLiteral("/q/3"));
    // A second goes by each time the pass gives its counts.
    shown.onShown = [this] { tally->tick(); };

    // Nineteen ticks leave the cache unlisted; the twentieth starts the pass.
    ticks(19);
    EXPECT_EQ(cache.listCalls, 0);
    ticks(1);
    EXPECT_EQ(cache.listCalls, 1);
    // The tick count is 0 after the pass, despite the ticks inside it, so the next pass again
    // needs twenty ticks.
    EXPECT_EQ(tally->tickCount(), 0);
    EXPECT_EQ(stored(), (Counts{1, 0}));

    ticks(19);
    EXPECT_EQ(cache.listCalls, 1);
    ticks(1);
    EXPECT_EQ(cache.listCalls, 2);
}

TEST_F(CacheCounterTest, DayChangeOntoAnExistingRowTakesUpItsCounts) {
    // Ten seconds before midnight, with {3, 0} stored for the 15th.
    env.clock.set(QDateTime(QDate(2008, 3, 15), QTime(23, 59, 50)));
    writeCounts(dir(), {3, 0});
    ASSERT_TRUE(start());
    // The next day's row is there already: the clock was put back, or another program counted that day.
    writeCounts(dir(), {5, 2}, QDate(2008, 3, 16));
    env.clock.set(QDateTime(QDate(2008, 3, 16), QTime(0, 0, 10)));
    cache.add(page(Recommend, 1));
    shown.recommendShown.clear();
    shown.featuredShown.clear();

    // The pass moves to the 16th and takes up that row's {5, 2}, shown first as 5. It adds its
    // Recommend page as featured, giving {5, 3}, and leaves the 15th at {3, 0}.
    ticks(20);

    EXPECT_EQ(tally->day(), QDate(2008, 3, 16));
    EXPECT_EQ(stored(QDate(2008, 3, 16)), (Counts{5, 3}));
    EXPECT_EQ(stored(), (Counts{3, 0}));
    ASSERT_FALSE(shown.recommendShown.empty());
    EXPECT_EQ(shown.recommendShown.front(), 5);
    EXPECT_EQ(lastShown(shown), (Counts{5, 3}));
}

TEST_F(CacheCounterTest, MonthChangeCreatesAndWritesTheNewMonthTable) {
    // The last day of March, with {3, 0} stored for it.
    env.clock.set(QDateTime(QDate(2008, 3, 31), QTime(23, 59, 50)));
    writeCounts(dir(), {3, 0}, QDate(2008, 3, 31));
    ASSERT_TRUE(start());
    EXPECT_EQ(tally->recommendCount(), 3);
    env.clock.set(QDateTime(QDate(2008, 4, 1), QTime(0, 0, 10)));
    cache.add(page(Recommend, 1));

    // The pass after midnight makes the April table and its row, dated "2008-4-1" without zero
    // padding, and stores only the pass's {0, 1} there.
    ticks(20);

    EXPECT_EQ(tally->day(), QDate(2008, 4, 1));
    EXPECT_EQ(stored(QDate(2008, 4, 1)), (Counts{0, 1}));
    EXPECT_EQ(stored(QDate(2008, 3, 31)), (Counts{3, 0}));
    const auto april = monthtables::rawRows(dir(), QStringLiteral("4月数据"));
    ASSERT_EQ(april.size(), 1u);
    EXPECT_EQ(april[0].date, QStringLiteral("2008-4-1"));
    // March's table still has its one row.
    EXPECT_EQ(monthtables::rawRows(dir(), Table).size(), 1u);
    EXPECT_EQ(lastShown(shown), (Counts{0, 1}));

    // The next passes of the day find that row.
    cache.add(page(Recommend, 2));
    // A later pass of the same day adds to that row, {0, 2}, and makes no second row.
    ticks(20);
    EXPECT_EQ(stored(QDate(2008, 4, 1)), (Counts{0, 2}));
    EXPECT_EQ(monthtables::rawRows(dir(), QStringLiteral("4月数据")).size(), 1u);
}

// A pass with nothing to add still reads the day's row: the labels follow what another computer's counter
// added, and a database that went away is noticed at the next pass, as a save would notice it.
TEST_F(CacheCounterTest, PassWithNothingToAddFollowsTheStoredRow) {
    // /q/1 is not a counted kind, so the pass adds nothing.
    ASSERT_TRUE(start());
    cache.add(Base + QStringLiteral("/q/1"));
    writeCounts(dir(), Counts{5, 2});

    // Even with nothing to add, the pass reads the row, and the labels follow the {5, 2} written
    // from outside.
    EXPECT_EQ(tally->runPass().result, StepResult::done());
    EXPECT_EQ(lastShown(shown), (Counts{5, 2}));

    ASSERT_TRUE(QFile::remove(env.path(QStringLiteral("WorkDB.asa"))));
    // With the database file removed, this empty pass fails at SaveCounts with CannotOpen.
    EXPECT_EQ(tally->runPass().result, StepResult::failed(CounterStep::SaveCounts, ErrorNumber::CannotOpen));
}

} // namespace
