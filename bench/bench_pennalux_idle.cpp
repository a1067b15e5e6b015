// The CPU time that a running pennalux spends while idle, and how often it wakes, when its passes every 20 seconds
// find nothing new in a browser cache of 100 000 entries, next to the same with an empty cache and with an empty
// cache and no busy.ani (which shows what the busy animation costs while the window is put away). They run side
// by side, as delivered, each from a program directory of its own with a browser profile of its own named in its
// settings, in the notification area of a desktop of their own; one more runs with 100 000 entries on a desktop
// without a notification area, where the window waits on the task bar and looks for one every second.
// A pass is seen when its listing opens the cache folder's index. The first pass counts and removes the cache's
// editor pages and the second sees those removals; idle is measured from the second pass to the last one seen,
// whole 20-second cycles of passes over an unchanged cache. Wake-ups are the voluntary context switches of all
// the program's threads (each time one went to sleep to be woken later), read from /proc over the same stretch;
// a thread that ended keeps the count it had last. At the end the day's row is read from the work database, to
// show that the editor pages of the cache were stored.
//
// usage: bench_pennalux_idle [--seconds S] [--entries N] [PENNALUX]
//        (default: 90 s, 100 000 entries and ../app/pennalux beside this program)
// The desktop with a notification area is an X server of its own (Xvfb) with a system tray (trayer), started here
// when both are installed and neither QT_QPA_PLATFORM nor DISPLAY names a desktop; otherwise every run uses the
// named desktop, or the offscreen one.

#include "support_cache.h"

#include "../assets/aniwriter.h"

#include "datetext.h"
#include "ledger.h"
#include "workerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double IdleAimPercent = 0.05;
// At most once a second.
constexpr double WakeupsAim = 1.0;
constexpr int SampleMs = 100;
// Index openings closer than this belong to one pass.
constexpr double PassGapSeconds = 5;

struct Sample {
    double seconds = 0;    // since the programs were started
    double cpuMs = 0;      // user + system CPU time of the program so far, all its threads
    long long wakeups = 0; // voluntary context switches of all its threads so far: how often one slept and woke
};

// Notes the voluntary context switches of every thread of `pid` in `perThread` (a thread that ended keeps its last
// count) and returns their sum.
long long wakeupsOf(qint64 pid, std::map<QString, long long>& perThread) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                long long& count = perThread[tid];
                count = std::max(count, line.mid(24).trimmed().toLongLong());
            }
        }
    }
    long long sum = 0;
    for (const auto& [tid, count] : perThread)
        sum += count;
    return sum;
}

struct Run {
    const char* name;
    int entries;
    bool animation;
    // On the desktop with a notification area (when there is one).
    bool area;
};

// An X server of its own with a system tray, for the runs in a notification area.
class TrayDesktop {
public:
    ~TrayDesktop() {
        for (QProcess* process : {&m_tray, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
    }
    // Starts both; false when they are not installed or do not come up.
    bool start() {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString tray = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (server.isEmpty() || tray.isEmpty())
            return false;
        for (int number = 91; number < 120; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_display = QStringLiteral(":%1").arg(number);
            m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_server.start(server, {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(5000))
                return false;
            if (!waitFor([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); }))
                return false;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), m_display);
            m_tray.setProcessEnvironment(env);
            m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_tray.start(tray, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--widthtype"),
                                QStringLiteral("request")});
            if (!m_tray.waitForStarted(5000))
                return false;
            // The tray takes its selection once its panel is up.
            QThread::msleep(1500);
            return m_tray.state() == QProcess::Running;
        }
        return false;
    }
    const QString& display() const { return m_display; }

private:
    template <typename Done> static bool waitFor(Done done) {
        for (int i = 0; i < 100; ++i) {
            if (done())
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    QProcess m_server;
    QProcess m_tray;
    QString m_display;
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
    std::map<QString, long long> switches; // voluntary context switches by thread
    std::vector<double> passes;            // when each pass opened the index
    bool ended = false;
    QString desktop;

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
    // The copy loads its window from beside it, as the installed program does: the modules the build made.
    QDir().mkpath(r.root.filePath(QStringLiteral("lib")));
    const QString modules = QFileInfo(program).absolutePath() + QStringLiteral("/../lib/vardune-programs");
    if (!QFile::link(QDir::cleanPath(modules), r.root.filePath(QStringLiteral("lib/vardune-programs"))))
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

    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    TrayDesktop trayDesktop;
    const bool namedDesktop =
        system.contains(QStringLiteral("QT_QPA_PLATFORM")) || system.contains(QStringLiteral("DISPLAY"));
    const bool ownTray = !namedDesktop && trayDesktop.start();
    if (!namedDesktop && !ownTray)
        std::fprintf(stderr, "bench_pennalux_idle: no Xvfb and trayer: every run is on a desktop without a "
                             "notification area\n");

    const std::string cacheRun = std::to_string(entries) + " entries";
    const Run runs[] = {
        {cacheRun.c_str(), entries, true, true},
        {"empty cache", 0, true, true},
        {"empty cache, no animation", 0, false, true},
        {cacheRun.c_str(), entries, true, false},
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
        if (ownTray && r->run->area) {
            env.insert(QStringLiteral("DISPLAY"), trayDesktop.display());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            // The tray of that desktop, not a notification service of the session this runs in.
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            r->desktop = QStringLiteral("X, tray");
        } else if (!namedDesktop) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            r->desktop = QStringLiteral("no tray");
        } else {
            r->desktop = env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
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
            r->samples.push_back(
                {now, t.tv_sec * 1e3 + t.tv_nsec / 1e6, wakeupsOf(r->process.processId(), r->switches)});
        }
    }
    for (const auto& r : running) {
        r->process.kill();
        r->process.waitForFinished(5000);
    }

    std::printf("%-26s %-8s %8s %11s %10s %8s %6s %4s %9s %8s %7s %10s %5s %4s %13s\n", "run", "desktop", "cpu ms",
                "start-up ms", "idle ms/s", "idle %", "aim %", "met", "quiet ms/s", "pass ms", "cycles", "wakeups/s",
                "aim", "met", "stored/pages");
    bool complete = true;
    for (const auto& r : running) {
        const int stored = storedPages(r->root.filePath(QStringLiteral("app")));
        if (r->ended || r->samples.empty()) {
            std::printf("%-26s %-8s ended early\n", r->run->name, qPrintable(r->desktop));
            complete = false;
            continue;
        }
        const Sample& last = r->samples.back();
        const Sample& startUp = sampleAt(*r, 2.0);
        // Whole cycles from the second pass to the last one seen; the quiet stretches of those cycles leave out
        // a few seconds about each pass.
        const int cycles = static_cast<int>(r->passes.size()) - 2;
        if (cycles < 1) {
            std::printf("%-26s %-8s %8.0f %11.0f %10s (passes seen: %zu; run for longer)\n", r->run->name,
                        qPrintable(r->desktop), last.cpuMs, startUp.cpuMs, "n/a", r->passes.size());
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
        // The aim of the wake-ups is for a program in the notification area; without one it looks every second.
        const bool inArea = ownTray ? r->run->area : namedDesktop;
        const std::string wakeupsAim = inArea ? QString::number(WakeupsAim, 'f', 1).toStdString() : "-";
        std::printf("%-26s %-8s %8.0f %11.0f %10.3f %8.4f %6.3f %4s %9.3f %8.2f %7d %10.2f %5s %4s %6d/%d\n",
                    r->run->name, qPrintable(r->desktop), last.cpuMs, startUp.cpuMs, idle, percent, IdleAimPercent,
                    percent < IdleAimPercent ? "yes" : "no", quiet, perPass, cycles, wakeups, wakeupsAim.c_str(),
                    !inArea                 ? "-"
                    : wakeups <= WakeupsAim ? "yes"
                                            : "no",
                    stored, r->editorPages);
    }
    std::printf("cpu: user + system time of all the program's threads over the whole run of %d s; start-up: within\n"
                "its first 2 s; idle: CPU per second from the second pass to the last one seen (whole cycles of\n"
                "20 s, each with one pass over the unchanged cache), as a share of one core beside the aim; quiet:\n"
                "the same without the few seconds about each pass (the timers alone); pass: what one pass adds to\n"
                "that; wakeups: voluntary context switches per second of all the program's threads in the idle\n"
                "stretch, beside the aim for a program in the notification area (at most once a second); desktop:\n"
                "X, tray: a desktop with a notification area, where the window is put away; no tray: none, where it\n"
                "waits on the task bar and looks for one every second (no aim: it wakes for that, and for the\n"
                "passes); stored/pages: editor pages in the day's row at the end / editor pages the cache held.\n",
                seconds);
    return complete ? 0 : 1;
}
