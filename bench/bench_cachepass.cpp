// A whole counting pass (list the Chromium cache, count the editor pages, add them to the day's row, remove
// them), run by the counter's window over generated caches of 1 000, 10 000 and 100 000 entries, next to the
// floor: a plain loop that lists the folder and reads each entry's header and key. Prints both times, their ratio,
// the pass's peak memory, and the two store calls a pass makes: its save (the day's row and the counted pages in
// one transaction) and forgetting the pages once removed.
//
// usage: bench_cachepass [N ...]     (default: 1000 10000 100000)

#include "support_cache.h"

#include "browsercache.h"
#include "fakeautostart.h"
#include "fakeinstance.h"
#include "fakenotificationicon.h"
#include "form1.h"
#include "recordingshell.h"
#include "scripteddialogs.h"
#include "services.h"
#include "systemclock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

const QString SiteBase = QStringLiteral("http://ask.vardune.com");

// Passes the cache's work through, timing the deletions a pass makes.
struct TimedCache : CacheService {
    explicit TimedCache(CacheService& cache) : inner(cache) {}
    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) override {
        inner.list(prefixes, sink);
    }
    bool deleteEntry(const QString& url) override {
        QElapsedTimer timer;
        timer.start();
        const bool removed = inner.deleteEntry(url);
        deleteNs += timer.nsecsElapsed();
        return removed;
    }
    CacheService& inner;
    qint64 deleteNs = 0;
};

// CPU time of this thread in milliseconds: what the pass itself costs, without waits for the disk.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 10000, 100000};

    std::printf("%8s %9s %9s %6s %9s %9s %6s %9s %8s %9s %8s %7s %8s %9s\n", "entries", "floor ms", "pass ms", "ratio",
                "floor cpu", "pass cpu", "ratio", "delete ms", "save ms", "forget ms", "list ms", "list/fl", "peak MB",
                "urls MB");
    for (const int n : sizes) {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Default/Cache/Cache_Data"));
        const benchcache::GeneratedCache generated = benchcache::generateChromiumCache(folder, n, SiteBase);
        if (!makeWorkDb(root.filePath(QStringLiteral("WorkDB.asa"))))
            return 1;

        BrowserProfile profile;
        profile.family = BrowserProfile::Family::Chromium;
        profile.cacheDir = folder;
        BrowserCache browserCache({profile});
        TimedCache cache(browserCache);
        // The counter's own window runs the pass, as in the program; only the desktop services are stand-ins.
        ScriptedDialogs dialogs;
        SystemClock clock;
        RecordingShell shell;
        FakeInstance instance;
        FixedLocation location(root.path());
        Services services{dialogs, clock, shell, instance, location};
        FakeAutostart autostart;
        FakeNotificationIcon icon;
        Form1 window(services, cache, autostart, icon);
        if (!window.load())
            return 1;
        window.timer().stop(); // the passes are started here
        LiveTally& tally = window.tally();

        benchcache::floorScan(folder); // warms the page cache for both
        const int runs = n >= 100000 ? 3 : 7;
        std::vector<double> floors, passes, saves, forgets, lists, deletes, floorCpu, passCpu;
        double peakMb = 0;
        double addressesMb = 0;
        bool countsRight = true;
        for (int run = 0; run < runs; ++run) {
            benchcache::restoreCounted(generated);
            QElapsedTimer timer;
            double cpu = cpuMs();
            timer.start();
            const benchcache::FloorScan scan = benchcache::floorScan(folder);
            floors.push_back(timer.nsecsElapsed() / 1e6);
            floorCpu.push_back(cpuMs() - cpu);
            if (scan.entries != generated.entries)
                countsRight = false;

            timer.restart();
            const QStringList listed = tally.InternetCacheList(1);
            lists.push_back(timer.nsecsElapsed() / 1e6);
            if (listed.size() != generated.normal)
                countsRight = false;

            const int storedBefore = tally.recommendCount() + tally.featuredCount();
            benchcache::resetPeakResident();
            const std::uint64_t baseKb = benchcache::residentKb();
            cache.deleteNs = 0;
            cpu = cpuMs();
            timer.restart();
            const PassResult pass = tally.CountCachePass();
            passes.push_back(timer.nsecsElapsed() / 1e6);
            passCpu.push_back(cpuMs() - cpu);
            deletes.push_back(cache.deleteNs / 1e6);
            const std::uint64_t peakKb = benchcache::peakResidentKb();
            peakMb = std::max(peakMb, peakKb > baseKb ? (peakKb - baseKb) / 1024.0 : 0.0);
            addressesMb = addressListMb(tally.cacheUrls());
            if (pass.result.state != RoutineResult::State::Done || pass.recommend != generated.recommend ||
                pass.featured != generated.featured ||
                tally.recommendCount() + tally.featuredCount() - storedBefore != pass.counted.size())
                countsRight = false;

            // The same save and forgetting again, alone: the pass's counts and counted pages in one transaction,
            // then the pages forgotten, so the next run counts them afresh.
            timer.restart();
            if (tally.SaveCounts(pass.recommend, pass.featured, pass.counted).state != RoutineResult::State::Done)
                countsRight = false;
            saves.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            tally.store().forgetCountedPages(pass.counted);
            forgets.push_back(timer.nsecsElapsed() / 1e6);
        }
        if (!countsRight || !dialogs.shown().empty() || tally.ended()) {
            std::fprintf(stderr, "the pass over %d entries did not count what the generator wrote\n", n);
            return 1;
        }
        const double floor = median(floors);
        const double pass = median(passes);
        std::printf("%8d %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %9.2f %8.2f %9.2f %8.2f %7.2f %8.2f %9.2f\n", n, floor,
                    pass, pass / floor, median(floorCpu), median(passCpu), median(passCpu) / median(floorCpu),
                    median(deletes), median(saves), median(forgets), median(lists), median(lists) / floor, peakMb,
                    addressesMb);
        std::fflush(stdout);
    }
    std::printf("Times are medians, wall clock unless marked cpu (this thread's CPU time, without disk waits).\n"
                "pass: a whole CountCachePass (list, count the editor pages, add them to the day's row, delete them,\n"
                "forget them); delete: the deletions within it; save: the pass's save alone (SaveCounts: the day's\n"
                "row and the counted pages in one transaction); forget: forgetting those pages alone; list:\n"
                "InternetCacheList alone; peak: resident memory growth during the pass; urls: memory held by the\n"
                "list of addresses.\n");
    return 0;
}
