// The CPU time that a running pennalux spends over 60 seconds: with an empty browser cache and with one of
// 10 000 entries, and once more with an empty cache and no busy.ani, which shows what the busy animation that
// plays for the whole run costs. The program runs as it is delivered, from a program directory of its own,
// with a browser profile of its own named in its settings; passes come 20, 40 and 60 s after start-up. At the
// end the day's row is read from the work database, to show that the editor pages of the cache were stored.
//
// usage: bench_pennalux_idle [--seconds S] [PENNALUX]   (default: 60 s and ../app/pennalux beside this program)
// The desktop is the offscreen one unless QT_QPA_PLATFORM or DISPLAY says otherwise.

#include "support_cache.h"

#include "../assets/aniwriter.h"

#include "datetext.h"
#include "daystore.h"
#include "workerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

namespace {

struct Sample {
    double seconds = 0;    // since the program was started
    double cpuMs = 0;      // user + system CPU time of the program so far
    long long wakeups = 0; // voluntary context switches so far: how often it slept and woke
};

bool readSample(qint64 pid, Sample& sample) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return false;
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    sample.cpuMs = (fields[11].toLongLong() + fields[12].toLongLong()) * tick;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& l : status.readAll().split('\n')) {
            if (l.startsWith("voluntary_ctxt_switches:"))
                sample.wakeups = l.mid(24).trimmed().toLongLong();
        }
    }
    return true;
}

struct Run {
    const char* name;
    int entries;
    bool animation;
};

// The editor pages the day's row holds, or -1 when it cannot be read.
int storedPages(const QString& programDir) {
    const QDate today = QDate::currentDate();
    try {
        const std::optional<DayRow> row = DayStore(programDir).readDay(monthTableName(today), dateText(today));
        return row ? row->counts[DayColumn::Recommends] + row->counts[DayColumn::Featured] : 0;
    } catch (const WorkError&) {
        return -1;
    }
}

bool prepare(const QTemporaryDir& root, const QString& program, const Run& run, QString& programCopy,
             int& editorPages) {
    const QString app = root.filePath(QStringLiteral("app"));
    const QString profile = root.filePath(QStringLiteral("profile/Default"));
    QDir().mkpath(app);
    QDir().mkpath(profile + QStringLiteral("/Cache/Cache_Data"));
    QDir().mkpath(root.filePath(QStringLiteral("home")));
    QDir().mkpath(root.filePath(QStringLiteral("run")));
    QFile::setPermissions(root.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    programCopy = app + QStringLiteral("/pennalux");
    if (!QFile::copy(program, programCopy))
        return false;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(QFile::encodeName(app + QStringLiteral("/WorkDB.asa")).constData(), &db);
    sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        return false;
    if (run.animation && !aniwriter::writeFile((app + QStringLiteral("/busy.ani")).toStdString(), aniwriter::busyAni()))
        return false;
    QFile ini(app + QStringLiteral("/qdsetup.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write("[setup]\r\nHistoryProfiles=" + QFile::encodeName(profile) + "\r\n[Setup]\r\nTjAuto=\xB7\xF1\r\n");
    ini.close();
    editorPages = 0;
    if (run.entries > 0) {
        const benchcache::GeneratedCache generated = benchcache::generateChromiumCache(
            profile + QStringLiteral("/Cache/Cache_Data"), run.entries, QStringLiteral("http://ask.vardune.com"));
        editorPages = generated.recommend + generated.featured;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 60;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../app/pennalux");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            program = arg;
    }
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "bench_pennalux_idle: no program at %s (build the pennalux target)\n",
                     qPrintable(program));
        return 2;
    }

    const Run runs[] = {
        {"empty cache", 0, true},
        {"10 000 entries", 10000, true},
        {"empty cache, no animation", 0, false},
    };
    std::printf("%-28s %12s %12s %14s %14s %12s %14s\n", "run", "cpu ms", "cpu %", "start-up ms", "idle ms/s",
                "wakeups/s", "stored/pages");
    for (const Run& run : runs) {
        QTemporaryDir root;
        QString programCopy;
        int editorPages = 0;
        if (!prepare(root, program, run, programCopy, editorPages)) {
            std::fprintf(stderr, "bench_pennalux_idle: cannot prepare %s\n", qPrintable(root.path()));
            return 1;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root.filePath(QStringLiteral("xdg")));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        process.start(programCopy, {});
        if (!process.waitForStarted(10000)) {
            std::fprintf(stderr, "bench_pennalux_idle: %s did not start\n", qPrintable(programCopy));
            return 1;
        }
        // Samples once a second; the quiet stretch between the first two passes is 22 s to 38 s.
        std::vector<Sample> samples;
        for (int second = 0; second <= seconds; ++second) {
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, second * 1000 - clock.elapsed())));
            Sample s;
            s.seconds = clock.elapsed() / 1000.0;
            if (!readSample(process.processId(), s)) {
                std::fprintf(stderr, "bench_pennalux_idle: the program ended early (%s)\n", run.name);
                return 1;
            }
            samples.push_back(s);
        }
        process.kill();
        process.waitForFinished(5000);

        const Sample& last = samples.back();
        const Sample& startUp = samples[std::min<std::size_t>(2, samples.size() - 1)];
        double idle = -1;
        double wakeups = -1;
        if (samples.size() > 38) {
            idle = (samples[38].cpuMs - samples[22].cpuMs) / (samples[38].seconds - samples[22].seconds);
            wakeups = (samples[38].wakeups - samples[22].wakeups) / (samples[38].seconds - samples[22].seconds);
        }
        const int stored = storedPages(root.filePath(QStringLiteral("app")));
        std::printf("%-28s %12.0f %12.3f %14.0f %14.2f %12.1f %7d/%-6d\n", run.name, last.cpuMs,
                    100.0 * last.cpuMs / (last.seconds * 1000.0), startUp.cpuMs, idle, wakeups, stored, editorPages);
        std::fflush(stdout);
    }
    std::printf("cpu: user + system time over the whole run; start-up: within its first 2 s; idle: CPU per second\n"
                "between the first two passes (22 s to 38 s); wakeups: voluntary context switches per second there;\n"
                "stored/pages: editor pages in the day's row at the end / editor pages the cache held.\n"
                "Clock-tick resolution: %.0f ms.\n",
                1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
    return 0;
}
