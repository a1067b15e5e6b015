// Measures the daily tally (refresh, walk, store) on generated Chromium histories of growing size next to the
// floor, a plain SQLite scan of the same rows' url, title and last visit time; and a retrieval over a 366-day
// range with a row for every day. Each measure runs in a child process of its own, so that its peak memory is
// its own; each figure is the best of three runs.
//
//   bench_tally            all sizes (10 000, 100 000, 1 000 000)
//   bench_tally N...       the given sizes
#include "curlhistory.h"
#include "dailytally.h"
#include "datetext.h"
#include "daystore.h"
#include "pastretrieval.h"
#include "settingsfile.h"
#include "support_historyfile.h"

#include "browserhistory.h"
#include "browserprofiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

const QString Site = QStringLiteral("http://ask.vardune.com");
const QDate Today = QDate::currentDate();

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void createMonthTable(const QString& dir)
{
    DayStore(dir).createMonthTable(monthTableName(Today));
}

// Child: one measure; prints "seconds peakKiB".
int child(const QString& what, const QString& dir)
{
    QElapsedTimer timer;
    const QString history = QDir(dir).filePath(QStringLiteral("Default/History"));
    if (what == QLatin1String("floor")) {
        timer.start();
        const double seconds = floorScanSeconds(history);
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return 0;
    }
    if (what == QLatin1String("tally")) {
        SettingsFile settings;
        settings.SetIniFile(QDir(dir).filePath(QStringLiteral("qdsetup.ini")));
        BrowserHistory service(findBrowserProfiles(QDir(dir).filePath(QStringLiteral("Default")),
                                                   QProcessEnvironment::systemEnvironment()));
        CURLHistory collection(service);
        const DayStore store(dir);
        const std::atomic<bool> cancel{false};
        DailyTally tally(collection, settings, store, monthTableName(Today), cancel);
        timer.start();
        const TallyResult result = tally.run(Today, true, false);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return result.error == 0 ? 0 : 1;
    }
    if (what == QLatin1String("retrieval")) {
        const DayStore store(dir);
        timer.start();
        const RetrievalResult result =
            PastRetrieval(store, monthTableName(Today)).run(Today.addDays(-365), Today, false);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return result.error == 0 && result.rows.size() == 367 ? 0 : 1;
    }
    return 2;
}

struct Figure {
    double seconds = 0;
    long kib = 0;
};

Figure measureOnce(const QString& what, const QString& dir)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), what, dir});
    process.waitForFinished(-1);
    Figure f;
    if (process.exitCode() != 0 ||
        std::sscanf(process.readAllStandardOutput().constData(), "%lf %ld", &f.seconds, &f.kib) != 2) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(what), process.readAllStandardError().constData());
        std::exit(1);
    }
    return f;
}

// The best of three runs: the machine's other work only ever adds time.
Figure measure(const QString& what, const QString& dir)
{
    Figure best = measureOnce(what, dir);
    for (int i = 0; i < 2; ++i) {
        const Figure f = measureOnce(what, dir);
        best.seconds = std::min(best.seconds, f.seconds);
        best.kib = std::max(best.kib, f.kib);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2), args.at(3));

    std::vector<int> sizes;
    for (int i = 1; i < args.size(); ++i)
        sizes.push_back(args.at(i).toInt());
    if (sizes.empty())
        sizes = {10000, 100000, 1000000};

    std::printf("Daily tally (refresh, walk, store) against a plain scan of url, title, last_visit_time\n");
    std::printf("%10s %12s %12s %8s %14s %14s\n", "entries", "tally s", "floor s", "ratio", "tally peak MiB",
                "floor peak MiB");
    for (int n : sizes) {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("Default"));
        writeChromiumHistory(QDir(dir.path()).filePath(QStringLiteral("Default/History")), n, Today, Site, 42);
        {
            // The delivered empty database with this month's table.
            QFile empty(QDir(dir.path()).filePath(QStringLiteral("WorkDB.asa")));
            empty.open(QIODevice::WriteOnly);
        }
        createMonthTable(dir.path());
        // Warm the page cache so both sides read from memory.
        measureOnce(QStringLiteral("floor"), dir.path());
        const Figure floor = measure(QStringLiteral("floor"), dir.path());
        const Figure tally = measure(QStringLiteral("tally"), dir.path());
        std::printf("%10d %12.3f %12.3f %8.2f %14.1f %14.1f\n", n, tally.seconds, floor.seconds,
                    tally.seconds / floor.seconds, tally.kib / 1024.0, floor.kib / 1024.0);
        std::fflush(stdout);
    }

    QTemporaryDir dir;
    {
        QFile empty(QDir(dir.path()).filePath(QStringLiteral("WorkDB.asa")));
        empty.open(QIODevice::WriteOnly);
    }
    createMonthTable(dir.path());
    {
        const DayStore store(dir.path());
        for (QDate d = Today.addDays(-365); d <= Today; d = d.addDays(1)) {
            store.changeDay(monthTableName(Today), dateText(d), [&](const std::optional<DayRow>&) {
                DayChange change;
                for (int c = 0; c < DayColumnCount; ++c)
                    change.set(static_cast<DayColumn>(c), d.day() + c + 1);
                return change;
            });
        }
    }
    const Figure retrieval = measure(QStringLiteral("retrieval"), dir.path());
    std::printf("\nRetrieval of 366 days, a stored row for each: %.3f s (%.2f ms a day), peak %.1f MiB\n",
                retrieval.seconds, retrieval.seconds * 1000 / 366, retrieval.kib / 1024.0);
    return 0;
}
