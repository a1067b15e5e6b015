// Counting passes (list the Chromium cache, count the editor pages, add them to the day's row, remove them), run
// by the counter's window over generated caches of 10 000, 100 000 and 1 000 000 entries, next to the floor: a
// plain loop that lists the folder and reads each entry's header and key, timed in the same run.
//
// First passes: a new reader reads every entry, as a program's first pass does. Prints both times, their ratio
// beside its aim, the pass's peak memory, and the two store calls a pass makes: its save (the day's row and the
// counted pages in one transaction) and forgetting the pages once removed; and the pass's deletions beside their
// own floor, a bare unlink of the same files, timed in the same run under the same conditions.
// Later passes: a pass over an unchanged cache right after another pass, and a pass after 1 % of the entries
// changed (a third new, a third rewritten, a third removed), each with the kernel's change notices and without
// them (the folder's listing, names and inode numbers, tells what changed), against the floor and the aims set
// for them.
// The generated folder's writes, and those of each restoring of the counted pages, are written out before what
// follows is timed, as a browser's cache files are long written when a pass reads or removes them.
// Records: resident memory that the reader keeps per entry after its first pass.
// Two profiles: a pass that counts and removes 100 editor pages of one Chromium profile, with and without a
// second profile of 100 000 entries of no interest beside it.
//
// usage: bench_cachepass [N ...]     (default: 10000 100000 1000000; 1 000 000 entries take about 5 GB in /tmp)

#include "support_cache.h"

#include "browsercache.h"
#include "chromiumcache.h"
#include "counterwindow.h"
#include "fakeautostart.h"
#include "fakeinstance.h"
#include "fakenotificationicon.h"
#include "fileledger.h"
#include "folderwatch.h"
#include "recordingshell.h"
#include "scripteddialogs.h"
#include "services.h"
#include "systemclock.h"
#include "workerror.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace {

const QString SiteBase = QStringLiteral("http://ask.vardune.com");
constexpr double FirstPassAim = 1.5;
constexpr double DeletionAim = 1.25;
constexpr double SteadyAim = 0.15;
constexpr double ChangedAim = 0.25;
constexpr double WithoutNoticesAim = 0.25;
constexpr double SecondProfileAim = 1.2;
constexpr double ChangedShare = 0.01;
constexpr int CountedPages = 100;
constexpr int SecondProfileEntries = 100000;

// Hands the pass's work to the reader of the moment, timing the deletions a pass makes. A new reader knows
// nothing yet, as at a program's start.
struct SwitchedCache : CacheService {
    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) override {
        inner->list(prefixes, sink);
    }
    bool deleteEntry(const QString& identity) override {
        QElapsedTimer timer;
        timer.start();
        const bool removed = inner->deleteEntry(identity);
        deleteNs += timer.nsecsElapsed();
        return removed;
    }
    CacheService* inner = nullptr;
    qint64 deleteNs = 0;
};

// One Chromium profile's cache read without change notices: every listing goes by the folder's listing.
struct WithoutNotices : CacheService {
    explicit WithoutNotices(const QString& folder) : cache(folder, false) {}
    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) override {
        cache.list(prefixes, sink);
    }
    bool deleteEntry(const QString& identity) override { return cache.deleteEntry(identity); }
    ChromiumCache cache;
};

// The counter's own window runs the passes, as in the program; only the desktop services are stand-ins.
class Counter {
public:
    Counter(const QString& programDir, CacheService& cache)
        : m_location(programDir), m_services{m_dialogs, m_clock, m_shell, m_instance, m_location},
          m_ledger(programDir, thisComputer(programDir), CacheCounter::BusyTimeoutMs),
          m_window(m_services, cache, m_ledger, m_autostart, m_icon) {}

    bool load() {
        if (!m_window.load())
            return false;
        m_window.timer().stop(); // the passes are started here
        // The start-up's work on the ledger runs on the window's worker; what it came to is shown from its queue,
        // which ends the window's busy time.
        while (m_window.busy()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return !m_window.ending();
    }
    CacheCounter& cacheCounter() { return m_window.counter(); }
    // No message was shown and the program goes on.
    bool quiet() { return m_dialogs.shown().empty() && !cacheCounter().ended(); }

private:
    ScriptedDialogs m_dialogs;
    SystemClock m_clock;
    RecordingShell m_shell;
    FakeInstance m_instance;
    FixedLocation m_location;
    Services m_services;
    FakeAutostart m_autostart;
    FakeNotificationIcon m_icon;
    FileLedger m_ledger;
    CounterWindow m_window;
};

// CPU time of this thread in milliseconds: what the pass itself costs, without waits for the disk.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Bytes held by the list of addresses: each text's header and characters, and its place in the list.
double addressListMb(const QStringList& urls) {
    double bytes = 0;
    for (const QString& url : urls)
        bytes += sizeof(QString) + 16 + (url.capacity() + 1) * 2;
    return bytes / (1024.0 * 1024.0);
}

bool makeWorkDb(const QString& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

BrowserProfile chromiumProfile(const QString& cacheDir) {
    BrowserProfile profile;
    profile.family = BrowserProfile::Family::Chromium;
    profile.cacheDir = cacheDir;
    return profile;
}

// The read calls that taking the figure costs itself.
std::uint64_t readProbeCost() {
    const std::uint64_t before = benchcache::readCalls();
    return benchcache::readCalls() - before;
}

// The most notices the kernel queues for one watcher before it drops them.
std::string queuedEvents() {
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().trimmed().toStdString();
}

struct PassFigures {
    std::vector<double> ms;
    std::vector<double> cpu;
    std::vector<double> reads;
    // Passes in which a reader had lost its change notices and looked at every file.
    int rewatched = 0;
};

// Runs one pass and checks that it counted `recommend` and `featured` pages, removed every one of them and
// left none to be removed again. Its time goes into `figures` when given.
bool checkedPass(Counter& counter, int recommend, int featured, PassFigures* figures = nullptr) {
    static const std::uint64_t probe = readProbeCost();
    CacheCounter& tally = counter.cacheCounter();
    const int storedBefore = tally.recommendCount() + tally.featuredCount();
    const unsigned long lost = FolderWatch::timesLost();
    const std::uint64_t reads = benchcache::readCalls();
    const double cpu = cpuMs();
    QElapsedTimer timer;
    timer.start();
    const PassResult pass = tally.runPass();
    const double ms = timer.nsecsElapsed() / 1e6;
    const double passCpu = cpuMs() - cpu;
    const std::uint64_t passReads = benchcache::readCalls() - reads - probe;
    if (figures) {
        figures->ms.push_back(ms);
        figures->cpu.push_back(passCpu);
        figures->reads.push_back(static_cast<double>(passReads));
        if (FolderWatch::timesLost() != lost)
            ++figures->rewatched;
    }
    bool pending = true;
    try {
        pending = !tally.ledger().countedPages().isEmpty();
    } catch (const WorkError&) {
    }
    return pass.result.state == StepResult::State::Done && pass.recommend == recommend && pass.featured == featured &&
           pass.counted.size() == recommend + featured && pass.deletedAgain.isEmpty() &&
           tally.recommendCount() + tally.featuredCount() - storedBefore == recommend + featured && !pending &&
           counter.quiet();
}

struct LaterRow {
    int entries = 0;
    const char* pass = "";
    const char* notices = "";
    double floorMs = 0;
    PassFigures figures;
    double aim = 0;
};

// Steady passes and passes after 1 % changed, by a reader whose first pass has been made. False when a count
// was wrong.
bool laterPasses(Counter& counter, benchcache::GeneratedCache& generated, int runs, std::mt19937& random,
                 LaterRow& steady, LaterRow& changed) {
    for (int run = 0; run < runs; ++run) {
        if (!checkedPass(counter, 0, 0, &steady.figures))
            return false;
    }
    for (int run = 0; run < runs; ++run) {
        const benchcache::Changes changes = benchcache::changeEntries(generated, ChangedShare, random);
        if (!checkedPass(counter, changes.recommend, changes.featured, &changed.figures) || !checkedPass(counter, 0, 0))
            return false;
    }
    return true;
}

bool allGone(const benchcache::GeneratedCache& cache) {
    return std::none_of(cache.counted.begin(), cache.counted.end(),
                        [](const auto& file) { return QFile::exists(file.first); });
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};

    std::vector<LaterRow> later;
    struct KeptRow {
        int entries;
        int records;
        double residentPerEntry;
        double heapPerEntry;
        int incomplete;
    };
    std::vector<KeptRow> kept;
    std::mt19937 random(7);

    std::printf("First pass (a new reader reads every entry)\n");
    std::printf("%8s %9s %9s %6s %7s %5s %4s %9s %9s %6s %7s %9s %9s %6s %5s %4s %8s %9s %8s %7s %8s %9s\n", "entries",
                "floor ms", "pass ms", "ratio", "w/o del", "aim", "met", "floor cpu", "pass cpu", "ratio", "deleted",
                "unlink ms", "delete ms", "ratio", "aim", "met", "save ms", "forget ms", "list ms", "list/fl",
                "peak MB", "urls MB");
    std::fflush(stdout);
    for (const int n : sizes) {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Default/Cache/Cache_Data"));
        benchcache::GeneratedCache generated = benchcache::generateChromiumCache(folder, n, SiteBase);
        benchcache::settleWrites(folder);
        if (!makeWorkDb(root.filePath(QStringLiteral("WorkDB.asa"))))
            return 1;
        const BrowserProfile profile = chromiumProfile(folder);
        SwitchedCache cache;
        Counter counter(root.path(), cache);
        if (!counter.load())
            return 1;
        CacheCounter& tally = counter.cacheCounter();

        benchcache::floorScan(folder); // warms the page cache for both
        const int runs = n >= 1000000 ? 1 : n >= 100000 ? 3 : 7;
        std::vector<double> floors, passes, undeleted, saves, forgets, lists, deletes, unlinks, floorCpu, passCpu;
        double peakMb = 0;
        double addressesMb = 0;
        bool countsRight = true;
        // The floor of the deletions, taken before each pass and once more after the last, since the disk's own
        // pace drifts: the counted files written again and written out, the folder read as before a pass, then the
        // same files unlinked, nothing else.
        const auto unlinkFloor = [&] {
            benchcache::restoreCounted(generated);
            benchcache::settleWrites(folder);
            benchcache::floorScan(folder);
            QElapsedTimer unlinkTimer;
            unlinkTimer.start();
            if (benchcache::unlinkCounted(generated) != static_cast<int>(generated.counted.size()))
                countsRight = false;
            unlinks.push_back(unlinkTimer.nsecsElapsed() / 1e6);
        };
        for (int run = 0; run < runs; ++run) {
            unlinkFloor();
            benchcache::restoreCounted(generated);
            benchcache::settleWrites(folder);
            QElapsedTimer timer;
            double cpu = cpuMs();
            timer.start();
            const benchcache::FloorScan scan = benchcache::floorScan(folder);
            floors.push_back(timer.nsecsElapsed() / 1e6);
            floorCpu.push_back(cpuMs() - cpu);
            if (scan.entries != generated.entries)
                countsRight = false;

            {
                BrowserCache lister({profile});
                cache.inner = &lister;
                timer.restart();
                const QStringList listed = tally.listCache(CacheEntryType::Normal);
                lists.push_back(timer.nsecsElapsed() / 1e6);
                if (listed.size() != generated.normal)
                    countsRight = false;
            }

            BrowserCache reader({profile});
            cache.inner = &reader;
            const int storedBefore = tally.recommendCount() + tally.featuredCount();
            // Otherwise the pass would reuse what the listing freed, and its growth would not show.
            benchcache::releaseFreeMemory();
            benchcache::resetPeakResident();
            const std::uint64_t baseKb = benchcache::residentKb();
            cache.deleteNs = 0;
            cpu = cpuMs();
            timer.restart();
            const PassResult pass = tally.runPass();
            passes.push_back(timer.nsecsElapsed() / 1e6);
            passCpu.push_back(cpuMs() - cpu);
            deletes.push_back(cache.deleteNs / 1e6);
            undeleted.push_back(passes.back() - deletes.back());
            const std::uint64_t peakKb = benchcache::peakResidentKb();
            peakMb = std::max(peakMb, peakKb > baseKb ? (peakKb - baseKb) / 1024.0 : 0.0);
            addressesMb = addressListMb(tally.listedPages());
            if (pass.result.state != StepResult::State::Done || pass.recommend != generated.recommend ||
                pass.featured != generated.featured ||
                tally.recommendCount() + tally.featuredCount() - storedBefore != pass.counted.size() ||
                !allGone(generated))
                countsRight = false;

            // The same save and forgetting again, alone: the pass's counts and counted pages in one transaction,
            // then the pages forgotten, so the next run counts them afresh.
            timer.restart();
            if (tally.saveCounts(pass.recommend, pass.featured, pass.counted).state != StepResult::State::Done)
                countsRight = false;
            saves.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            tally.ledger().forgetCountedPages(pass.counted);
            forgets.push_back(timer.nsecsElapsed() / 1e6);
            cache.inner = nullptr;
        }
        unlinkFloor();
        if (!countsRight || !counter.quiet()) {
            std::fprintf(stderr, "the first pass over %d entries did not count what the generator wrote\n", n);
            return 1;
        }
        const double floor = median(floors);
        const double pass = median(passes);
        const double deletionRatio = median(deletes) / median(unlinks);
        const double withoutDeletions = median(undeleted) / floor;
        std::printf("%8d %9.2f %9.2f %6.2f %7.2f %5.2f %4s %9.2f %9.2f %6.2f %7zu %9.2f %9.2f %6.2f %5.2f %4s %8.2f "
                    "%9.2f %8.2f %7.2f %8.2f %9.2f\n",
                    n, floor, pass, pass / floor, withoutDeletions, FirstPassAim,
                    withoutDeletions <= FirstPassAim ? "yes" : "no", median(floorCpu), median(passCpu),
                    median(passCpu) / median(floorCpu), generated.counted.size(), median(unlinks), median(deletes),
                    deletionRatio, DeletionAim, deletionRatio <= DeletionAim ? "yes" : "no", median(saves),
                    median(forgets), median(lists), median(lists) / floor, peakMb, addressesMb);
        std::fflush(stdout);

        const int laterRuns = n >= 1000000 ? 3 : 5;
        LaterRow steadyNotices{n, "steady", "yes", 0, {}, SteadyAim};
        LaterRow changedNotices{n, "after 1 % changed", "yes", 0, {}, ChangedAim};
        LaterRow steadyStat{n, "steady", "no", 0, {}, WithoutNoticesAim};
        LaterRow changedStat{n, "after 1 % changed", "no", 0, {}, WithoutNoticesAim};
        {
            BrowserCache reader({profile});
            cache.inner = &reader;
            // What the reader keeps is what its first pass leaves behind, once the pass's own lists are gone. The
            // editor pages stay removed: at 1 000 000 entries removing them once more would take minutes.
            benchcache::releaseFreeMemory();
            const std::uint64_t residentBefore = benchcache::residentKb();
            const std::uint64_t heapBefore = benchcache::heapInUse();
            if (!checkedPass(counter, 0, 0) || !checkedPass(counter, 0, 0)) {
                std::fprintf(stderr, "a new reader's first pass over %d entries counted wrong\n", n);
                return 1;
            }
            benchcache::releaseFreeMemory();
            const std::uint64_t residentAfter = benchcache::residentKb();
            const std::uint64_t heapAfter = benchcache::heapInUse();
            // One record per entry file: the generator's, less the editor pages removed above.
            const int records = generated.entries - generated.recommend - generated.featured;
            kept.push_back({n, records, (static_cast<double>(residentAfter) - residentBefore) * 1024.0 / records,
                            (static_cast<double>(heapAfter) - heapBefore) / records, generated.incomplete});

            if (!laterPasses(counter, generated, laterRuns, random, steadyNotices, changedNotices)) {
                std::fprintf(stderr, "a later pass over %d entries with notices counted wrong\n", n);
                return 1;
            }
            cache.inner = nullptr;
        }
        {
            WithoutNotices reader(folder);
            cache.inner = &reader;
            if (!checkedPass(counter, 0, 0) || !checkedPass(counter, 0, 0) ||
                !laterPasses(counter, generated, laterRuns, random, steadyStat, changedStat)) {
                std::fprintf(stderr, "a later pass over %d entries without notices counted wrong\n", n);
                return 1;
            }
            cache.inner = nullptr;
        }
        // The floor once more, now that the folder has seen the changes the later passes were measured after.
        QElapsedTimer timer;
        timer.start();
        benchcache::floorScan(folder);
        floors.push_back(timer.nsecsElapsed() / 1e6);
        for (LaterRow* row : {&steadyNotices, &steadyStat, &changedNotices, &changedStat}) {
            row->floorMs = median(floors);
            later.push_back(*row);
        }
        benchcache::removeCacheFolder(folder);
    }
    std::printf("Times are medians (first passes: of 7 runs, 3 from 100 000 entries, 1 at 1 000 000; later passes:\n"
                "of 5, 3 at 1 000 000; two profiles: of 9), wall clock unless marked cpu (this thread's CPU time,\n"
                "without disk waits).\n"
                "floor: list the folder and read every entry's header and key; pass: a whole runPass by a\n"
                "new reader (list, count the editor pages, add them to the day's row, delete them, forget them);\n"
                "ratio: pass / floor; w/o del: the same without the pass's deletions, whose unlinking alone costs\n"
                "what it costs the file system, beside the aim (for 1 000 000 entries; shown at every size);\n"
                "deleted: the counted pages' files the pass removes; unlink: the floor of their removal, a bare\n"
                "unlink of the same files by name, in the order they were written (before each pass and after the\n"
                "last); delete: the pass's deletions\n"
                "(every identity checked against its file, then removed); ratio: delete / unlink, beside its aim;\n"
                "save: the pass's save alone (SaveCounts: the\n"
                "day's row and the counted pages in one transaction); forget: forgetting those pages alone; list:\n"
                "listCache of every entry alone (every entry of interest, so read whole), by a new reader; peak:\n"
                "resident memory growth during the pass; urls: memory held by the list of addresses.\n\n");

    std::printf("Later passes (the reader has made its first pass)\n");
    std::printf("%8s %-18s %7s %9s %9s %9s %10s %9s %6s %6s %4s\n", "entries", "pass", "notices", "floor ms", "pass ms",
                "pass cpu", "read calls", "rewatched", "ratio", "aim", "met");
    for (const LaterRow& row : later) {
        const double ratio = median(row.figures.ms) / row.floorMs;
        const std::string rewatched =
            std::to_string(row.figures.rewatched) + "/" + std::to_string(row.figures.ms.size());
        std::printf("%8d %-18s %7s %9.2f %9.2f %9.2f %10.0f %9s %6.3f %6.2f %4s\n", row.entries, row.pass, row.notices,
                    row.floorMs, median(row.figures.ms), median(row.figures.cpu), median(row.figures.reads),
                    rewatched.c_str(), ratio, row.aim, ratio <= row.aim ? "yes" : "no");
    }
    std::printf("steady: a pass right after another, nothing changed in the cache; after 1 %% changed: a pass after\n"
                "1 %% of the entries changed since the last (a third new, a third rewritten with other content, a\n"
                "third removed), counting exactly the editor pages among the new ones. notices yes: the kernel tells\n"
                "the reader which files changed; no: the folder's listing does, by names and inode numbers, and the\n"
                "entries of interest are looked at (statx) one by one. read calls:\n"
                "read system calls of the whole pass. rewatched: passes in which the reader had lost its notices\n"
                "(the kernel's queue of %s notices overflowed, or a folder went away) and looked at every file,\n"
                "of those measured.\n"
                "floor: the median of the floors above and of one more after these passes. ratio: pass / floor;\n"
                "aim: the most it should be (with notices at 100 000 entries; without, at every size).\n\n",
                queuedEvents().c_str());

    std::printf("Records kept after the first pass\n");
    std::printf("%8s %8s %12s %12s %11s\n", "entries", "records", "resident B/e", "heap B/e", "incomplete");
    for (const KeptRow& row : kept)
        std::printf("%8d %8d %12.1f %12.1f %11d\n", row.entries, row.records, row.residentPerEntry, row.heapPerEntry,
                    row.incomplete);
    std::printf("resident: growth of the resident memory from before a new reader's first pass to after the pass\n"
                "that follows it, per entry file it keeps a record of (free memory given back to the system before\n"
                "each reading); heap: the same in bytes the allocator has handed out; incomplete: entries whose\n"
                "response was cut short, which every pass without notices reads again.\n\n");
    std::fflush(stdout);

    {
        QTemporaryDir root;
        benchcache::GeneratedCache pages = benchcache::generateCountedPages(
            root.filePath(QStringLiteral("counted/Default/Cache/Cache_Data")), CountedPages, SiteBase);
        const QString otherFolder = root.filePath(QStringLiteral("other/Default/Cache/Cache_Data"));
        const benchcache::GeneratedCache other =
            benchcache::generateChromiumCache(otherFolder, SecondProfileEntries, SiteBase, 2, false);
        if (!makeWorkDb(root.filePath(QStringLiteral("WorkDB.asa"))))
            return 1;
        SwitchedCache cache;
        Counter counter(root.path(), cache);
        if (!counter.load())
            return 1;
        PassFigures figures[2];
        bool countsRight = true;
        {
            BrowserCache one({chromiumProfile(pages.folder)});
            BrowserCache two({chromiumProfile(pages.folder), chromiumProfile(otherFolder)});
            // The first pass of each reads every entry; the ones measured read only what changed since. The two
            // take turns, so that whatever else the machine does weighs on both alike.
            for (int run = -1; run < 9; ++run) {
                for (int i = 0; i < 2; ++i) {
                    cache.inner = i == 0 ? static_cast<CacheService*>(&one) : &two;
                    benchcache::restoreCounted(pages);
                    if (!checkedPass(counter, pages.recommend, pages.featured, run < 0 ? nullptr : &figures[i]) ||
                        !allGone(pages))
                        countsRight = false;
                }
            }
            cache.inner = nullptr;
        }
        benchcache::removeCacheFolder(otherFolder);
        if (!countsRight) {
            std::fprintf(stderr, "a pass over two profiles did not count the %d pages\n", CountedPages);
            return 1;
        }
        const double ratio = median(figures[1].ms) / median(figures[0].ms);
        std::printf("Two Chromium profiles: a pass counting %d editor pages in one, beside a second of %d entries\n",
                    CountedPages, other.entries);
        std::printf("%-22s %9s %9s %10s\n", "profiles", "pass ms", "pass cpu", "read calls");
        for (int i = 0; i < 2; ++i)
            std::printf("%-22s %9.2f %9.2f %10.0f\n", i == 0 ? "the counted one alone" : "both", median(figures[i].ms),
                        median(figures[i].cpu), median(figures[i].reads));
        std::printf("%-22s %9.2f %9.2f %10s aim %.2f met %s\n", "both / alone", ratio,
                    median(figures[1].cpu) / median(figures[0].cpu), "", SecondProfileAim,
                    ratio <= SecondProfileAim ? "yes" : "no");
        std::printf("Each pass follows a first pass of the same reader; the %d pages are written again before it.\n"
                    "The second profile holds %d entries whose response was cut short.\n",
                    CountedPages, other.incomplete);
    }
    return 0;
}
