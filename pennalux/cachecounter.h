#pragma once

#include "ledger.h"
#include "siteaddress.h"
#include "workerror.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

class CacheService;
class Clock;

// The database routines of the counter; the window reports a failure with the message of its routine. The first
// looks at the ledger at start-up (the file is there, its month tables have the ledger's columns).
enum class CounterStep { CheckLedger, LoadDay, SaveCounts };

// A failure of a routine: where it happened and its error number. ErrorNumber::Timeout means the other program
// held the database file.
struct CounterFailure {
    CounterStep routine = CounterStep::SaveCounts;
    std::int32_t number = 0;
    bool operator==(const CounterFailure&) const = default;
};

// Whether a failure is a database that cannot be written for now: a read-only file, folder or server (a standby
// included), no space left, or a right on its schema that the server refused. The counter waits for it to pass, as
// for a busy one.
inline bool cannotWriteNow(std::int32_t number) {
    return number == ErrorNumber::NotWritable || number == ErrorNumber::DiskFull ||
           number == ErrorNumber::PermissionDenied;
}

// What a routine came to. Busy changed nothing and is tried again by the next pass; Failed ends the program.
struct StepResult {
    enum class State { Done, Busy, Failed };
    State state = State::Done;
    // Set when Busy (number Timeout, ServerUnreachable, or one that cannotWriteNow) or Failed.
    std::optional<CounterFailure> failure;

    static StepResult done() { return {}; }
    static StepResult busy(CounterStep routine, std::int32_t number = ErrorNumber::Timeout) {
        return {State::Busy, CounterFailure{routine, number}};
    }
    static StepResult failed(CounterStep routine, std::int32_t number) {
        return {State::Failed, CounterFailure{routine, number}};
    }
    bool operator==(const StepResult&) const = default;
};

// What a timer tick or a pass came to.
struct PassResult {
    // False for the ticks that start no pass, and for a pass after the program ended.
    bool ran = false;
    // Pages this pass counted, and their addresses.
    int recommend = 0;
    int featured = 0;
    QStringList counted;
    // Pages an earlier pass counted whose removal this pass only asked for again. Pages by their addresses.
    QStringList deletedAgain;
    // The walk stopped early (stopWalking: the program is ending, or the desktop asked for the data to be saved);
    // what it had counted is stored as usual.
    bool cutShort = false;
    // Whether this pass's counts are in the database.
    bool stored = false;
    StepResult result;
};

// The counter's work: every twentieth tick of the window's one-second timer, a pass lists the browser's page
// cache, counts each recommendation and featured page once towards today's counts, adds them to the day in the
// ledger, and only then removes those pages from the cache. The ledger remembers the entries it counted (each by
// its identity in the cache: which file, which version of it) in the same transaction as the counts until their
// removal is confirmed, so a pass that is killed at any moment neither loses nor repeats a count, and a new visit
// of a counted address made before the removal was confirmed still counts. At start-up it looks at the ledger and
// loads the day, giving it its row.
//
// It knows no window: its routines return what they came to, and the counts to show go out through
// countsChanged. The start-up routines and a pass may run on another thread than the ticks, one at a time; only
// stopWalking may be called while one runs.
class CacheCounter : public QObject {
    Q_OBJECT

public:
    // `siteBase` is the site's address as the settings give it (read once, at start-up); the counts go to
    // `ledger`.
    CacheCounter(CacheService& cache, const Clock& clock, QString siteBase, Ledger& ledger, QObject* parent = nullptr);
    CacheCounter(const CacheCounter&) = delete;
    CacheCounter& operator=(const CacheCounter&) = delete;

    // The addresses of the cache entries whose type shares a bit with `filterType`, in the cache's order.
    QStringList listCache(std::uint32_t filterType);

    // Fixes the day counted from today's date, as the start-up does.
    void startDay();
    StepResult checkLedger();
    StepResult loadDay();
    // Adds counts to the day's row, recording the identities of the cache entries counted with them;
    // countsChanged then gives the row as stored.
    StepResult saveCounts(int recommend, int featured, const QStringList& countedEntries);
    PassResult runPass();
    // Asks the running pass, if any, to stop walking the cache: it stores what it counted so far. From any thread.
    void stopWalking() { m_stopWalking = true; }

    // One tick of the one-second timer, split for a caller that runs the pass elsewhere: passDue counts `ticks`
    // ticks (a timer that ran for several seconds at once) and, when they reach the twentieth since the last pass
    // ended, takes up a new day and says that a pass is due; passOver, once that pass has run, starts the count
    // again. Ticks while a pass runs only raise the count.
    bool passDue(int ticks = 1);
    void passOver() { m_tickCount = 0; }
    // The three in a row.
    PassResult tick();

    // The day's counts as last read from or written to its row.
    int recommendCount() const { return m_recommendCount; }
    int featuredCount() const { return m_featuredCount; }
    int tickCount() const { return m_tickCount; }
    // The day the counts go to.
    const QDate& day() const { return m_day; }
    // The pages of the two kinds that the last pass listed, each once.
    const QStringList& listedPages() const { return m_listedPages; }
    // Passes in a row that found the database busy.
    int busyPasses() const { return m_busyPasses; }
    // True once a failure has been returned that ends the program.
    bool ended() const { return m_ended; }
    Ledger& ledger() const { return m_ledger; }

    static inline const QString RecommendPrefix = QStringLiteral("/z/EditorPendingR");
    static inline const QString FeaturedPrefix = QStringLiteral("/z/EditorRecommend");
    static constexpr int TicksPerPass = 20;
    // While a pass walks, the counts go out after each of its first pages, then at most this often: the pass
    // stores its counts at the end, which shows them all.
    static constexpr int PagesShownEach = 64;
    static constexpr int ShownEveryMs = 50;
    // Short, so that a pass does not wait long while the other program holds the file.
    static constexpr int BusyTimeoutMs = 2000;
    // About five minutes of passes; counted in passes, not by the clock, which the user may move.
    static constexpr int BusyPassesBeforeEnd = 15;

signals:
    // The counts the window shows: the day's stored counts, plus what the running pass has counted so far (after
    // each page of its first PagesShownEach, then at most every ShownEveryMs). Sent from the thread the routine
    // runs on.
    void countsChanged(int recommend, int featured);

private:
    PassResult walkAndStore();
    StepResult readDayRow();
    StepResult outcomeOf(CounterStep routine, std::int32_t number);
    void showCounts(int recommendGrowth = 0, int featuredGrowth = 0);

    CacheService& m_cache;
    const Clock& m_clock;
    const SiteAddress m_site;
    Ledger& m_ledger;

    int m_tickCount = 0;
    int m_recommendCount = 0;
    int m_featuredCount = 0;
    QDate m_day;
    QStringList m_listedPages;
    // What the start-up or a day change still has to do, because the database was busy then.
    bool m_ledgerChecked = false;
    bool m_dayLoaded = false;
    // Whether the store may hold counted pages whose removal is not yet confirmed; a pass that lists no page of
    // the two kinds then needs no database at all.
    bool m_countedPagesPending = true;
    bool m_passRunning = false;
    std::atomic<bool> m_stopWalking{false};
    int m_busyPasses = 0;
    bool m_ended = false;
};
