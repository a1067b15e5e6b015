// Measures the daily tally (reading the day's history, counting, storing) on generated Chromium and Firefox
// histories of growing size, with the browser closed and running, next to the floor: a scan of the site's rows
// through an index on a closed file, the least any reader of the site's pages must do; and next to a plain `cp` of
// the history file with its journal or log into the place private copies go, what any reading through a copy
// pays before it reads. A running browser's file is read in place while it holds still, together with its log
// while the log holds commits (Firefox), and copied while a transaction is under way (Chromium's journal holds
// pages). Then both profiles at once, closed. Then a retrieval over a 366-day range with a row for every day. Each
// measure runs in a child process of its own, so that its peak memory is its own; each figure is the best of three
// runs, and each ratio is taken to floors measured in the same run. Last, a period of ten years with a row for
// every day in the table of its month: the ledger's reading of it against one SQLite statement reading the same
// rows in the same process, its retrieval, and its export (the retrieval, then the CSV file's bytes and the
// chart's monthly series).
//
// Private copies go to the user's runtime folder, a file system in memory on a desktop session; where the
// environment names none, the bench makes one in /dev/shm for its children, as a session would have.
//
//   bench_tally            the sizes 100 000 and 1 000 000
//   bench_tally N...       the given sizes
#include "dailytally.h"
#include "datetext.h"
#include "fileledger.h"
#include "historycollection.h"
#include "pastretrieval.h"
#include "periodchart.h"
#include "periodexport.h"
#include "settingsfile.h"
#include "support_historyfile.h"

#include "browserhistory.h"
#include "browserprofiles.h"
#include "sqlitecopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

namespace {

const QString Site = QStringLiteral("http://ask.vardune.com");
const QDate Today = QDate::currentDate();

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The profile folder of each browser inside a measure's folder, and its history file.
QString profileOf(const QString& dir, bool firefox) {
    return QDir(dir).filePath(firefox ? QStringLiteral("firefox/e2e.default") : QStringLiteral("chromium/Default"));
}
QString historyOf(const QString& dir, bool firefox) {
    return profileOf(dir, firefox) + (firefox ? QStringLiteral("/places.sqlite") : QStringLiteral("/History"));
}

// The marker a running browser keeps, naming a process that is alive (this program).
void markRunning(const QString& dir, bool firefox) {
    const QString marker = firefox ? profileOf(dir, true) + QStringLiteral("/lock")
                                   : QDir(dir).filePath(QStringLiteral("chromium/SingletonLock"));
    QFile::remove(marker);
    const QString target = firefox ? QStringLiteral("127.0.0.1:+%1").arg(::getpid())
                                   : QSysInfo::machineHostName() + QStringLiteral("-%1").arg(::getpid());
    QFile::link(target, marker);
}

// One statement reading every row of the twelve month tables with its date and counts: what any reader of the
// stored days must at least do. Returns the rows read.
long oneStatementOverTheMonthTables(const QString& dir) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QDir(dir).filePath(QStringLiteral("WorkDB.asa")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    QStringList selects;
    for (int month = 1; month <= 12; ++month)
        selects << QStringLiteral("SELECT * FROM [%1月数据]").arg(month);
    const QByteArray sql = selects.join(QStringLiteral(" UNION ALL ")).toUtf8();
    sqlite3_stmt* st = nullptr;
    long rows = 0;
    long long sum = 0;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_bytes(st, 0);
            for (int c = 1; c <= DayColumnCount; ++c)
                sum += sqlite3_column_int(st, c);
            ++rows;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sum > 0 ? rows : -1;
}

// Child: one measure; prints "seconds peakKiB".
int child(const QString& what, const QString& dir) {
    QElapsedTimer timer;
    if (what.startsWith(QLatin1String("floor-"))) {
        const bool firefox = what == QLatin1String("floor-firefox");
        const double seconds = siteScanSeconds(historyOf(dir, firefox), firefox, Site);
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return 0;
    }
    if (what.startsWith(QLatin1String("cp-"))) {
        // A plain cp of the history file and its journal or log into the place private copies go.
        const bool firefox = what == QLatin1String("cp-firefox");
        const QString file = historyOf(dir, firefox);
        QStringList files{file};
        const QString side = file + (firefox ? QStringLiteral("-wal") : QStringLiteral("-journal"));
        if (QFileInfo::exists(side))
            files << side;
        QTemporaryDir target(SqliteCopy::copyPlaces().constFirst() + QStringLiteral("/bench-cp-XXXXXX"));
        timer.start();
        const int rc = QProcess::execute(QStringLiteral("cp"), files + QStringList{target.path()});
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return rc;
    }
    if (what.startsWith(QLatin1String("tally-"))) {
        const bool firefox = what == QLatin1String("tally-firefox");
        const bool both = what == QLatin1String("tally-both");
        SettingsFile settings;
        settings.setPath(QDir(dir).filePath(QStringLiteral("qdsetup.ini")));
        const QString profiles =
            both ? profileOf(dir, false) + QLatin1Char('|') + profileOf(dir, true) : profileOf(dir, firefox);
        BrowserHistory service(findBrowserProfiles(profiles, QProcessEnvironment::systemEnvironment()));
        HistoryCollection collection(service);
        FileLedger ledger(dir, thisComputer(dir));
        const std::atomic<bool> cancel{false};
        DailyTally tally(collection, siteBaseUrl(settings), settings, ledger, cancel);
        timer.start();
        const TallyResult result = tally.run(Today, true, false);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.6f %ld\n", seconds, peakKiB());
        if (result.error != 0)
            std::fprintf(stderr, "tally failed with %d\n", result.error);
        return result.error == 0 ? 0 : 1;
    }
    if (what == QLatin1String("retrieval")) {
        const FileLedger ledger(dir, thisComputer(dir));
        timer.start();
        const RetrievalResult result = PastRetrieval(ledger).run(Today.addDays(-365), Today, false);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return result.error == 0 && result.rows.size() == 367 ? 0 : 1;
    }
    if (what == QLatin1String("decade-read")) {
        // The ledger's reading of the ten years, then one statement over the twelve month tables reading the same
        // rows; each the best of five, in this one process.
        const FileLedger ledger(dir, thisComputer(dir));
        double read = 1e9;
        double floor = 1e9;
        std::size_t days = 0;
        long rows = 0;
        for (int run = 0; run < 5; ++run) {
            timer.start();
            days = ledger.readPeriod(Today.addDays(-3652), Today).size();
            read = std::min(read, timer.nsecsElapsed() / 1e9);
            timer.start();
            rows = oneStatementOverTheMonthTables(dir);
            floor = std::min(floor, timer.nsecsElapsed() / 1e9);
        }
        std::printf("%.6f %.6f %ld\n", read, floor, peakKiB());
        return days == 3653 && rows == 3653 ? 0 : 1;
    }
    if (what == QLatin1String("decade-retrieval") || what == QLatin1String("decade-export")) {
        const FileLedger ledger(dir, thisComputer(dir));
        timer.start();
        const RetrievalResult result = PastRetrieval(ledger).run(Today.addDays(-3652), Today, false);
        qsizetype bytes = 0;
        if (what == QLatin1String("decade-export")) {
            bytes = PeriodExport::csv(listHeaders(), result.rows).size();
            bytes += static_cast<qsizetype>(PeriodChart::series(result.rows, PeriodChart::Grouping::Month).size());
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%.6f %ld\n", seconds, peakKiB());
        return result.error == 0 && result.rows.size() == 3654 &&
                       (bytes > 0) == (what != QLatin1String("decade-retrieval"))
                   ? 0
                   : 1;
    }
    return 2;
}

struct Figure {
    double seconds = 0;
    long kib = 0;
};

Figure measureOnce(const QString& what, const QString& dir) {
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
Figure measure(const QString& what, const QString& dir) {
    Figure best = measureOnce(what, dir);
    for (int i = 0; i < 2; ++i) {
        const Figure f = measureOnce(what, dir);
        best.seconds = std::min(best.seconds, f.seconds);
        best.kib = std::max(best.kib, f.kib);
    }
    return best;
}

void prepareLedger(const QString& dir) {
    // The delivered empty database.
    QFile empty(QDir(dir).filePath(QStringLiteral("WorkDB.asa")));
    empty.open(QIODevice::WriteOnly);
}

// A row for every day from `first` to today, through the ledger, each in the table of its month.
void fillDays(const QString& dir, const QDate& first) {
    FileLedger ledger(dir, thisComputer(dir));
    for (QDate d = first; d <= Today; d = d.addDays(1)) {
        ledger.changeDay(d, [&](const DayState&) {
            DayChange change;
            for (int c = 0; c < DayColumnCount; ++c)
                change.add(static_cast<DayColumn>(c), d.day() + c + 1);
            return change;
        });
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2), args.at(3));

    std::vector<int> sizes;
    for (int i = 1; i < args.size(); ++i)
        sizes.push_back(args.at(i).toInt());
    if (sizes.empty())
        sizes = {100000, 1000000};

    // A desktop session's runtime folder, where private copies go, unless the environment has one already.
    std::optional<QTemporaryDir> runtime;
    if (SqliteCopy::copyPlaces().constFirst() == QDir::tempPath() && QFileInfo(QStringLiteral("/dev/shm")).isDir()) {
        runtime.emplace(QStringLiteral("/dev/shm/vardune-bench-runtime-XXXXXX"));
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    std::printf("Private copies go to %s\n\n", qPrintable(SqliteCopy::copyPlaces().constFirst()));

    std::printf("Daily tally of today against a scan of the site's rows through an index on a closed file (floor) "
                "and a plain cp of the file with its journal or log (best of three, the same run)\n");
    std::printf("%-8s %9s %-36s %10s %10s %7s %6s %5s %8s %7s %10s %10s\n", "browser", "pages", "state", "tally ms",
                "floor ms", "ratio", "aim", "met", "cp ms", "/cp", "tally MiB", "floor MiB");
    const auto row = [](const QString& browser, int n, const char* state, const Figure& f, const Figure& floor,
                        double aim, const Figure* cp) {
        const double ratio = f.seconds / floor.seconds;
        const QByteArray cpMs = cp ? QByteArray::number(cp->seconds * 1000, 'f', 2) : QByteArray("-");
        const QByteArray perCp = cp ? QByteArray::number(f.seconds / cp->seconds, 'f', 2) : QByteArray("-");
        std::printf("%-8s %9d %-36s %10.2f %10.2f %7.2f %6.2f %5s %8s %7s %10.1f %10.1f\n", qPrintable(browser), n,
                    state, f.seconds * 1000, floor.seconds * 1000, ratio, aim, ratio <= aim ? "yes" : "no",
                    cpMs.constData(), perCp.constData(), f.kib / 1024.0, floor.kib / 1024.0);
        std::fflush(stdout);
    };
    for (const int n : sizes) {
        // One folder holds a profile of each browser, so that both can be tallied at once.
        QTemporaryDir dir;
        for (const bool firefox : {false, true}) {
            QDir(dir.path()).mkpath(profileOf(dir.path(), firefox));
            if (firefox)
                writeFirefoxHistory(historyOf(dir.path(), true), n, Today, Site, 42);
            else
                writeChromiumHistory(historyOf(dir.path(), false), n, Today, Site, 42);
        }
        prepareLedger(dir.path());
        Figure floors[2];
        for (const bool firefox : {false, true}) {
            const QString floorName = firefox ? QStringLiteral("floor-firefox") : QStringLiteral("floor-chromium");
            // Warm the page cache so both sides read from memory.
            measureOnce(floorName, dir.path());
            floors[firefox] = measure(floorName, dir.path());
        }
        {
            const QString tally = QStringLiteral("tally-both");
            measureOnce(tally, dir.path());
            const Figure both{floors[0].seconds + floors[1].seconds, std::max(floors[0].kib, floors[1].kib)};
            row(QStringLiteral("both"), n, "two profiles, closed", measure(tally, dir.path()), both, 0.5, nullptr);
        }
        for (const bool firefox : {false, true}) {
            const QString browser = firefox ? QStringLiteral("Firefox") : QStringLiteral("Chromium");
            const QString tally = firefox ? QStringLiteral("tally-firefox") : QStringLiteral("tally-chromium");
            const QString cp = firefox ? QStringLiteral("cp-firefox") : QStringLiteral("cp-chromium");
            const QString floorName = firefox ? QStringLiteral("floor-firefox") : QStringLiteral("floor-chromium");
            measureOnce(tally, dir.path());
            // Each row's floors are measured again right before it, so that its ratios compare one moment's figures.
            Figure floor = measure(floorName, dir.path());
            Figure copied = measure(cp, dir.path());
            row(browser, n, "closed", measure(tally, dir.path()), floor, 0.5, &copied);
            markRunning(dir.path(), firefox);
            if (!firefox)
                row(browser, n, "running, read in place", measure(tally, dir.path()), floor, 1.2, &copied);
            leaveTransactionUnderWay(historyOf(dir.path(), firefox), firefox);
            measureOnce(tally, dir.path());
            floor = measure(floorName, dir.path());
            copied = measure(cp, dir.path());
            row(browser, n, firefox ? "running, commits in the log: in place" : "running, mid-transaction: copy",
                measure(tally, dir.path()), floor, 1.5, &copied);
        }
    }

    QTemporaryDir dir;
    prepareLedger(dir.path());
    fillDays(dir.path(), Today.addDays(-365));
    const Figure retrieval = measure(QStringLiteral("retrieval"), dir.path());
    std::printf("\nRetrieval of 366 days, a stored row for each: %.3f s (%.2f ms a day), peak %.1f MiB\n",
                retrieval.seconds, retrieval.seconds * 1000 / 366, retrieval.kib / 1024.0);

    QTemporaryDir decade;
    prepareLedger(decade.path());
    fillDays(decade.path(), Today.addDays(-3652));
    {
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), QStringLiteral("decade-read"), decade.path()});
        process.waitForFinished(-1);
        double read = 0;
        double floor = 0;
        long kib = 0;
        if (process.exitCode() != 0 ||
            std::sscanf(process.readAllStandardOutput().constData(), "%lf %lf %ld", &read, &floor, &kib) != 3) {
            std::fprintf(stderr, "decade-read failed\n");
            return 1;
        }
        std::printf("Ten years (3653 days) read through the ledger: %.2f ms; one statement reading the same rows: "
                    "%.2f ms; ratio %.2f (aim 2.00, %s); peak %.1f MiB\n",
                    read * 1000, floor * 1000, read / floor, read / floor <= 2 ? "met" : "not met", kib / 1024.0);
    }
    const Figure listed = measure(QStringLiteral("decade-retrieval"), decade.path());
    const Figure exported = measure(QStringLiteral("decade-export"), decade.path());
    std::printf("Ten years (3653 days), a stored row for each: retrieval %.3f s, peak %.1f MiB; export (CSV and the "
                "chart's series) %.3f s, peak %.1f MiB; export / retrieval %.2f\n",
                listed.seconds, listed.kib / 1024.0, exported.seconds, exported.kib / 1024.0,
                exported.seconds / listed.seconds);
    return 0;
}
