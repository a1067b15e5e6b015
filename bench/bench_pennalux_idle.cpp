// The CPU time that a running pennalux spends while idle, when its passes every 20 seconds find nothing new in a
// browser cache of 100 000 entries, next to the same with an empty cache and with an empty cache and no busy.ani
// (which shows what the busy animation that plays for the whole run costs). The three run side by side, as
// delivered, each from a program directory of its own with a browser profile of its own named in its settings.
// A pass is seen when its listing opens the cache folder's index. The first pass counts and removes the cache's
// editor pages and the second sees those removals; idle is measured from the second pass to the last one seen,
// whole 20-second cycles of passes over an unchanged cache. At the end the day's row is read from the work
// database, to show that the editor pages of the cache were stored.
//
// usage: bench_pennalux_idle [--seconds S] [--entries N] [PENNALUX]
//        (default: 90 s, 100 000 entries and ../app/pennalux beside this program)
// The desktop is the offscreen one unless QT_QPA_PLATFORM or DISPLAY says otherwise.

#include "support_cache.h"

#include "../assets/aniwriter.h"

#include "datetext.h"
#include "ledger.h"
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
#include <cstring>
#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double IdleAimPercent = 0.05;
constexpr int SampleMs = 100;
// Index openings closer than this belong to one pass.
constexpr double PassGapSeconds = 5;

struct Sample {
    double seconds = 0;    // since the programs were started
    double cpuMs = 0;      // user + system CPU time of the program so far, all its threads
    long long wakeups = 0; // voluntary context switches of its main thread so far: how often it slept and woke
};

// Voluntary context switches of the main thread of `pid`.
long long wakeupsOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    }
    return 0;
}

struct Run {
    const char* name;
    int entries;
    bool animation;
};

// One program under measure, with what is seen of it.
struct Running {
    const Run* run = nullptr;
    QTemporaryDir root;
    QString programCopy;
    int editorPages = 0;
    QProcess process;
    clockid_t cpuClock{};
    int watch = -1; // inotify descriptor watching its cache folder
    std::vector<Sample> samples;
    std::vector<double> passes; // when each pass opened the index
    bool ended = false;

    ~Running() {
        if (watch >= 0)
            ::close(watch);
    }
};

// The editor pages the day's row holds, or -1 when it cannot be read.
int storedPages(const QString& programDir) {
    const QDate today = QDate::currentDate();
    try {
        const std::optional<DayRow> row = openLedger(programDir)->readDay(today);
        return row ? row->counts[DayColumn::Recommends] + row->counts[DayColumn::Featured] : 0;
    } catch (const WorkError&) {
        return -1;
    }
}

QString cacheFolder(const QTemporaryDir& root) {
    return root.filePath(QStringLiteral("profile/Default/Cache/Cache_Data"));
}

bool prepare(Running& r, const QString& program) {
    const QString app = r.root.filePath(QStringLiteral("app"));
    const QString profile = r.root.filePath(QStringLiteral("profile/Default"));
    QDir().mkpath(app);
    QDir().mkpath(r.root.filePath(QStringLiteral("home")));
    QDir().mkpath(r.root.filePath(QStringLiteral("run")));
    QFile::setPermissions(r.root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    r.programCopy = app + QStringLiteral("/pennalux");
    if (!QFile::copy(program, r.programCopy))
        return false;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(QFile::encodeName(app + QStringLiteral("/WorkDB.asa")).constData(), &db);
    sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        return false;
    if (r.run->animation &&
        !aniwriter::writeFile((app + QStringLiteral("/busy.ani")).toStdString(), aniwriter::busyAni()))
        return false;
    QFile ini(app + QStringLiteral("/qdsetup.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write("[setup]\r\nHistoryProfiles=" + QFile::encodeName(profile) + "\r\n[Setup]\r\nTjAuto=\xB7\xF1\r\n");
    ini.close();
    // An empty cache still has its index, which every pass opens.
    const benchcache::GeneratedCache generated = benchcache::generateChromiumCache(
        cacheFolder(r.root), r.run->entries, QStringLiteral("http://ask.vardune.com"));
    r.editorPages = generated.recommend + generated.featured;
    r.watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return r.watch >= 0 &&
           ::inotify_add_watch(r.watch, QFile::encodeName(cacheFolder(r.root)).constData(), IN_OPEN) >= 0;
}

// Notes a pass for every opening of the index since the last look; openings close together are one pass.
void notePasses(Running& r, double now) {
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = ::read(r.watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || std::strcmp(event->name, "index") != 0)
                continue;
            if (r.passes.empty() || now - r.passes.back() > PassGapSeconds)
                r.passes.push_back(now);
        }
    }
}

// The sample taken when the pass that opened the index at `seconds` was seen.
const Sample& sampleAt(const Running& r, double seconds) {
    for (const Sample& s : r.samples) {
        if (s.seconds >= seconds)
            return s;
    }
    return r.samples.back();
}

// CPU per second over the samples from `from` to `to` seconds.
double cpuPerSecond(const Running& r, double from, double to) {
    const Sample& a = sampleAt(r, from);
    const Sample& b = sampleAt(r, to);
    return b.seconds > a.seconds ? (b.cpuMs - a.cpuMs) / (b.seconds - a.seconds) : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 90;
    int entries = 100000;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../app/pennalux");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg == QLatin1String("--entries") && i + 1 < argc)
            entries = std::atoi(argv[++i]);
        else
            program = arg;
    }
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "bench_pennalux_idle: no program at %s (build the pennalux target)\n",
                     qPrintable(program));
        return 2;
    }

    const std::string cacheRun = std::to_string(entries) + " entries";
    const Run runs[] = {
        {cacheRun.c_str(), entries, true},
        {"empty cache", 0, true},
        {"empty cache, no animation", 0, false},
    };
    std::vector<std::unique_ptr<Running>> running;
    for (const Run& run : runs) {
        auto r = std::make_unique<Running>();
        r->run = &run;
        if (!prepare(*r, program)) {
            std::fprintf(stderr, "bench_pennalux_idle: cannot prepare %s\n", qPrintable(r->root.path()));
            return 1;
        }
        running.push_back(std::move(r));
    }

    QElapsedTimer clock;
    clock.start();
    for (const auto& r : running) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), r->root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), r->root.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), r->root.filePath(QStringLiteral("xdg")));
        // Each copy's data folder is its own program directory, whatever the user's data folder holds.
        env.insert(QStringLiteral("VARDUNE_HOME"), r->root.filePath(QStringLiteral("app")));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        r->process.setProcessEnvironment(env);
        r->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        r->process.start(r->programCopy, {});
        if (!r->process.waitForStarted(10000) ||
            clock_getcpuclockid(static_cast<pid_t>(r->process.processId()), &r->cpuClock) != 0) {
            std::fprintf(stderr, "bench_pennalux_idle: %s did not start\n", qPrintable(r->programCopy));
            return 1;
        }
    }
    for (qint64 tick = 0; tick * SampleMs <= seconds * 1000LL; ++tick) {
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, tick * SampleMs - clock.elapsed())));
        const double now = clock.elapsed() / 1000.0;
        for (const auto& r : running) {
            if (r->ended)
                continue;
            timespec t{};
            if (clock_gettime(r->cpuClock, &t) != 0 || r->process.state() != QProcess::Running) {
                r->ended = true;
                continue;
            }
            notePasses(*r, now);
            r->samples.push_back({now, t.tv_sec * 1e3 + t.tv_nsec / 1e6, wakeupsOf(r->process.processId())});
        }
    }
    for (const auto& r : running) {
        r->process.kill();
        r->process.waitForFinished(5000);
    }

    std::printf("%-26s %9s %11s %10s %10s %8s %4s %9s %8s %7s %10s %13s\n", "run", "cpu ms", "start-up ms", "idle ms/s",
                "idle %", "aim %", "met", "quiet ms/s", "pass ms", "cycles", "wakeups/s", "stored/pages");
    bool complete = true;
    for (const auto& r : running) {
        const int stored = storedPages(r->root.filePath(QStringLiteral("app")));
        if (r->ended || r->samples.empty()) {
            std::printf("%-26s ended early\n", r->run->name);
            complete = false;
            continue;
        }
        const Sample& last = r->samples.back();
        const Sample& startUp = sampleAt(*r, 2.0);
        // Whole cycles from the second pass to the last one seen; the quiet stretches of those cycles leave out
        // a few seconds about each pass.
        const int cycles = static_cast<int>(r->passes.size()) - 2;
        if (cycles < 1) {
            std::printf("%-26s %9.0f %11.0f %10s (passes seen: %zu; run for longer)\n", r->run->name, last.cpuMs,
                        startUp.cpuMs, "n/a", r->passes.size());
            complete = false;
            continue;
        }
        const double from = r->passes[1];
        const double to = r->passes.back();
        const double idle = cpuPerSecond(*r, from, to);
        double quietMs = 0;
        double quietSeconds = 0;
        for (std::size_t i = 1; i + 1 < r->passes.size(); ++i) {
            const Sample& a = sampleAt(*r, r->passes[i] + 3);
            const Sample& b = sampleAt(*r, r->passes[i + 1] - 2);
            quietMs += b.cpuMs - a.cpuMs;
            quietSeconds += b.seconds - a.seconds;
        }
        const double quiet = quietMs / quietSeconds;
        const double perPass = (idle - quiet) * (to - from) / cycles;
        const double wakeups = static_cast<double>(sampleAt(*r, to).wakeups - sampleAt(*r, from).wakeups) / (to - from);
        const double percent = idle / 10.0;
        std::printf("%-26s %9.0f %11.0f %10.3f %10.4f %8.3f %4s %9.3f %8.2f %7d %10.1f %6d/%d\n", r->run->name,
                    last.cpuMs, startUp.cpuMs, idle, percent, IdleAimPercent, percent < IdleAimPercent ? "yes" : "no",
                    quiet, perPass, cycles, wakeups, stored, r->editorPages);
    }
    std::printf("cpu: user + system time of all the program's threads over the whole run of %d s; start-up: within\n"
                "its first 2 s; idle: CPU per second from the second pass to the last one seen (whole cycles of\n"
                "20 s, each with one pass over the unchanged cache), as a share of one core beside the aim; quiet:\n"
                "the same without the few seconds about each pass (the timer and the animation alone); pass: what\n"
                "one pass adds to that; wakeups: voluntary context switches per second of the main thread in the\n"
                "idle stretch; stored/pages: editor pages in the day's row at the end / editor pages the cache held.\n",
                seconds);
    return complete ? 0 : 1;
}
