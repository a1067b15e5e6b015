// How light the programs start, as whole processes, next to their floors measured in the same run:
//  - the time from starting a program to its main window being mapped on the X display, and the peak memory
//    (VmHWM) of the process two seconds later, for tallowmere, pennalux and an empty Qt Widgets window (the floor,
//    a program of this folder) started the same way;
//  - `tallowmere --version`, a one-day `tallowmere --report` and a ten-year one over a work database holding ten
//    years of days, against `sqlite3` selecting the same rows (all the month tables, as CSV).
// The display is a private Xvfb that this program starts itself; each program runs from a data folder of its own
// (VARDUNE_HOME, with HOME, XDG_RUNTIME_DIR and XDG_CONFIG_DIRS inside it), its work database made by a first,
// untimed start. Each figure is the median of N runs (default 7), printed beside its aim.
//
// usage: bench_startup [--runs N] [APPDIR]   (default: ../app beside this program)
#include "datetext.h"
#include "ledger.h"
#include "settingsfile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot bend a figure; the
// result is fractional milliseconds.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its copy by value so that sorting leaves the caller's list alone. For an even count it
// returns the upper of the two middle values: with 4 values 10, 20, 30, 40 it picks index 2, so
// 30. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Owns the strings of an environment, so they live as long as the struct does, which execve needs.
struct Environment {
    std::vector<std::string> entries;
    // The pointers point into `entries`, so they hold only while no entry is added or removed. The
    // list ends with the null pointer that execve expects.
    std::vector<char*> pointers() {
        std::vector<char*> list;
        for (std::string& e : entries)
            list.push_back(e.data());
        list.push_back(nullptr);
        return list;
    }
};

// The session bus's address, once one runs.
QString sessionBus;

// The environment of a program run from `folder`: its own home, runtime and configuration places.
Environment environmentFor(const QString& folder, const QString& display) {
    Environment env;
    // Copies the caller's environment except the listed prefixes. "XDG_" drops every XDG variable,
    // not only the three set again below, and the display, platform and bus variables go too, so
    // nothing of the caller's desktop or session reaches the program.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The goto skips the push_back for a dropped entry, acting as a continue of the outer
        // loop.
        for (const char* drop : {"HOME=", "XDG_", "VARDUNE_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                                 "DBUS_SESSION_BUS_ADDRESS="})
            if (entry.rfind(drop, 0) == 0)
                goto skip;
        env.entries.push_back(entry);
    skip:;
    }
    const QByteArray f = QFile::encodeName(folder);
    env.entries.push_back("VARDUNE_HOME=" + f.toStdString());
    env.entries.push_back("HOME=" + f.toStdString() + "/home");
    env.entries.push_back("XDG_RUNTIME_DIR=" + f.toStdString() + "/run");
    env.entries.push_back("XDG_CONFIG_DIRS=" + f.toStdString() + "/xdg");
    // An empty display, as processMs passes, leaves DISPLAY unset, so those runs have no display
    // at all.
    if (!display.isEmpty())
        env.entries.push_back("DISPLAY=" + display.toStdString());
    // When no private bus came up, the fixed "disabled:" value stands in for the address, so the
    // caller's own session bus is never handed on.
    env.entries.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                          (sessionBus.isEmpty() ? std::string("disabled:") : sessionBus.toStdString()));
    return env;
}

// The first argument must be a full path, since execve does no PATH search. Every array is built
// before fork, so the child only redirects output and execs. The result is the child's pid, or -1
// when fork fails.
pid_t spawn(const std::vector<std::string>& argv, Environment env, bool quiet) {
    std::vector<char*> args;
    // execve wants non-const char pointers, so the arguments are copied into strings that can be
    // written.
    std::vector<std::string> copy = argv;
    for (std::string& a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp = env.pointers();
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execve(args[0], args.data(), envp.data());
        // _exit rather than exit, so a child whose exec failed runs no atexit handlers and flushes
        // no stdio buffers inherited from the parent. Its status 127 is what waitFor then reports.
        _exit(127);
    }
    return pid;
}

// Blocks until the child ends and reaps it. It returns the exit code, or 128 plus the signal
// number: a process killed by SIGKILL (9) gives 137.
int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Asks with SIGTERM, then checks 50 times at 100 ms, about 5 s, before SIGKILL. Both paths reap
// the child, so no zombie is left behind.
void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitFor(pid);
}

// Reads the peak resident size from a line such as "VmHWM:   51234 kB". mid(6), trimmed and split
// on spaces leaves "51234". Returns 0 when the file cannot be opened or has no such line, for
// example after the process was reaped.
long peakKb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

struct Display {
    QString name;
    pid_t server = 0;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

// Display numbers 210 to 259 are tried, skipping any with a socket or lock file. Every path after
// the first free number returns, so only that one number is tried.
std::optional<Display> startDisplay() {
    for (int n = 210; n < 260; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        Display d;
        d.name = QStringLiteral(":%1").arg(n);
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return std::nullopt;
        Environment env;
        for (char** e = environ; *e; ++e)
            env.entries.emplace_back(*e);
        d.server = spawn({xvfb.toStdString(), d.name.toStdString(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                         env, true);
        // Waits up to 100 × 100 ms, about 10 s, first for the socket and then for a connection
        // that works.
        for (int i = 0; i < 100 && !d.connection; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            xcb_connection_t* c = xcb_connect(d.name.toLatin1().constData(), nullptr);
            // xcb_connect returns a connection object even when it fails, so the error is checked
            // and the object is released before the next try.
            if (xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                continue;
            }
            d.connection = c;
        }
        if (!d.connection) {
            end(d.server);
            return std::nullopt;
        }
        // Selects substructure notification on the first screen's root window. Without it no
        // MapNotify for top-level windows would arrive, and waitForMap would always time out.
        d.root = xcb_setup_roots_iterator(xcb_get_setup(d.connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(d.connection, d.root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(d.connection);
        return d;
    }
    return std::nullopt;
}

// Waits for the first window mapped on the root that is not an override-redirect one (a menu, a tooltip): a
// program's main window, as no window manager runs. Milliseconds since `start`, or a negative value after 30 s.
double waitForMap(Display& d, Clock::time_point start) {
    const int fd = xcb_get_file_descriptor(d.connection);
    // Handles every event already queued, then sleeps in poll for at most 50 ms or until the X
    // connection has data. This bounds both the timing error and the check against the 30 s limit.
    while (msSince(start) < 30000) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(d.connection)) {
            // The mask clears the high bit that marks events sent with SendEvent, so such events
            // are compared by their plain type.
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            // xcb hands each event over as malloc'd memory, so it is freed before any return.
            free(event);
            if (mapped)
                return msSince(start);
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    return -1;
}

// Flushes, waits 300 ms and discards whatever arrived. Events left over from the previous run's
// windows then cannot be taken for the next start's map.
void drain(Display& d) {
    xcb_flush(d.connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (xcb_generic_event_t* event = xcb_poll_for_event(d.connection))
        free(event);
}

struct WindowFigures {
    double ms = 0;
    double peakMb = 0;
};

// Starts `program` `runs` times (after one untimed start), each time until its window is mapped and two seconds
// more, then ends it.
std::optional<WindowFigures> windowFigures(Display& d, const QString& program, const QString& folder, int runs,
                                           const std::vector<std::string>& arguments = {}) {
    std::vector<double> times, peaks;
    // Run -1 is the untimed warm-up start, dropped at the check below, so runs = 7 makes 8 starts
    // and the median is taken over 7.
    for (int run = -1; run < runs; ++run) {
        drain(d);
        // The clock starts before fork, so the figure covers fork, exec, library loading and the
        // program's own start-up up to the map.
        const Clock::time_point start = Clock::now();
        std::vector<std::string> argv{QFile::encodeName(program).toStdString()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawn(argv, environmentFor(folder, d.name), true);
        const double ms = waitForMap(d, start);
        // One start that maps no window within 30 s fails the whole program's figures, and main
        // then exits with 1.
        if (ms < 0) {
            end(pid);
            std::fprintf(stderr, "%s mapped no window\n", qPrintable(program));
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Read while the process still lives, because after end() reaps it the /proc entry is gone
        // and peakKb would give 0.
        const long kb = peakKb(pid);
        end(pid);
        if (run >= 0) {
            times.push_back(ms);
            peaks.push_back(kb / 1024.0);
        }
    }
    return WindowFigures{median(times), median(peaks)};
}

// Uses the same warm-up scheme as windowFigures. The time runs until the process has exited and
// been reaped. A non-zero status is reported, but its time still counts.
double processMs(const std::vector<std::string>& argv, const QString& folder, int runs) {
    std::vector<double> times;
    for (int run = -1; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(argv, environmentFor(folder, {}), true);
        const int status = waitFor(pid);
        const double ms = msSince(start);
        if (status != 0)
            std::fprintf(stderr, "%s ended with %d\n", argv[0].c_str(), status);
        if (run >= 0)
            times.push_back(ms);
    }
    return median(times);
}

// A folder already holding WorkDB.asa makes the copy fail, so each folder must be new. The folder
// and its runtime place are made owner-only, as a runtime directory is expected to be.
bool makeFolder(const QString& folder, const QString& share) {
    for (const char* sub : {"home", "run", "xdg"})
        if (!QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    chmod(QFile::encodeName(folder).constData(), 0700);
    chmod(QFile::encodeName(folder + QStringLiteral("/run")).constData(), 0700);
    const QString db = folder + QStringLiteral("/WorkDB.asa");
    if (!QFile::copy(share + QStringLiteral("/WorkDB-empty.asa"), db))
        return false;
    // Sets owner read and write on the database whatever modes the copy carried, so the program
    // can write to it.
    QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // No sign-in reminder (today was started already) and no autostart entry written.
    SettingsFile settings;
    settings.setPath(folder + QStringLiteral("/qdsetup.ini"));
    return settings.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), dateText(QDate::currentDate())) &&
           settings.write(QStringLiteral("setup"), QStringLiteral("TjAuto"), QStringLiteral("否"));
}

// Ten years of days up to today, one row each, in their month tables; the rows' total of answers.
bool fillTenYears(const QString& folder, QDate& first) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(folder + QStringLiteral("/WorkDB.asa")).constData(), &db) != SQLITE_OK)
        return false;
    // One transaction around thousands of inserts, so they are committed together and not each on
    // its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const QDate last = QDate::currentDate();
    // The range ends today and starts the day after the same date ten years back, so it holds ten
    // years of days, about 3652, counting both ends.
    first = last.addYears(-10).addDays(1);
    // Each month's table is created under the name Ledger gives for that month of the year 2000;
    // the results of these statements are not checked.
    for (int month = 1; month <= 12; ++month) {
        const QString table = Ledger::monthTable(QDate(2000, month, 1));
        sqlite3_exec(db, Ledger::createStatement(table).toUtf8().constData(), nullptr, nullptr, nullptr);
    }
    QStringList marks;
    for (int i = 0; i < Ledger::columnNames().size(); ++i)
        marks << QStringLiteral("?");
    // Each day's insert is prepared afresh for its month's table. The first column is the date
    // text and the rest get day.day() + c: on the 5th, column 2 holds 7 and column 3 holds 8.
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        const QString sql =
            QStringLiteral("INSERT INTO [%1] VALUES (%2)").arg(Ledger::monthTable(day), marks.join(QLatin1Char(',')));
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            sqlite3_close(db);
            return false;
        }
        const QByteArray date = dateText(day).toUtf8();
        sqlite3_bind_text(st, 1, date.constData(), -1, SQLITE_TRANSIENT);
        for (int c = 2; c <= Ledger::columnNames().size(); ++c)
            sqlite3_bind_int(st, c, day.day() + c);
        // The step's result is not checked; only the COMMIT decides what is returned.
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void row(const char* what, double value, const char* unit, const char* aim) {
    std::printf("  %-58s %9.2f %-3s  %s\n", what, value, unit, aim);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 7;
    QString appDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../app");
    const QStringList args = app.arguments();
    // "--runs N" is clamped to at least 1, so a non-number, whose toInt gives 0, means one timed
    // run. Any other argument is the program folder, and the last one wins.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            appDir = args[i];
    }
    appDir = QDir(appDir).absolutePath();
    // The empty work database copied into every data folder comes from the share folder beside the
    // program folder.
    const QString share = QDir(appDir + QStringLiteral("/../share/vardune-programs")).absolutePath();
    const QString emptyWindow = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_emptywindow");
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));

    QTemporaryDir work;
    const QString tallowmereFolder = work.path() + QStringLiteral("/tallowmere");
    const QString pennaluxFolder = work.path() + QStringLiteral("/pennalux");
    const QString emptyFolder = work.path() + QStringLiteral("/empty");
    const QString reportFolder = work.path() + QStringLiteral("/report");
    QDate first;
    if (!makeFolder(tallowmereFolder, share) || !makeFolder(pennaluxFolder, share) || !makeFolder(emptyFolder, share) ||
        !makeFolder(reportFolder, share) || !fillTenYears(reportFolder, first)) {
        std::fprintf(stderr, "could not make the data folders from %s\n", qPrintable(share));
        return 2;
    }
    pid_t bus = 0;
    // Starts a private session bus whose socket lies in the work folder, waiting up to 50 × 100 ms
    // for the socket. If it does not appear, sessionBus stays empty and the programs get the
    // "disabled:" address, but the daemon is still ended later.
    if (const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")); !daemon.isEmpty()) {
        const QString socket = work.path() + QStringLiteral("/bus");
        Environment env;
        for (char** e = environ; *e; ++e)
            env.entries.emplace_back(*e);
        bus = spawn({daemon.toStdString(), "--session", "--nofork", "--address=unix:path=" + socket.toStdString()}, env,
                    true);
        for (int i = 0; i < 50 && !QFile::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (QFile::exists(socket))
            sessionBus = QStringLiteral("unix:path=") + socket;
    }
    // The bus address is settled before this point, so every environmentFor call made below sees
    // it.
    std::optional<Display> display = startDisplay();
    if (!display) {
        std::fprintf(stderr, "no Xvfb display could be started\n");
        return 2;
    }

    std::printf("start-up as whole processes, median of %d runs (%s), %s\n\n", runs, qPrintable(appDir),
                sessionBus.isEmpty() ? "no session bus" : "a session bus of their own");
    // The four window measures run one after another on the one display, with the two floors
    // first; drain keeps each run's events apart.
    const auto floor = windowFigures(*display, emptyWindow, emptyFolder, runs);
    const auto textFloor = windowFigures(*display, emptyWindow, emptyFolder, runs, {"--text"});
    const auto tallowmere = windowFigures(*display, appDir + QStringLiteral("/tallowmere"), tallowmereFolder, runs);
    const auto pennalux = windowFigures(*display, appDir + QStringLiteral("/pennalux"), pennaluxFolder, runs);
    // The display and bus are ended before the results are checked, so neither outlives a failed
    // measure.
    end(display->server);
    if (bus > 0)
        end(bus);
    if (!floor || !textFloor || !tallowmere || !pennalux)
        return 1;

    std::printf("to a mapped window\n");
    row("empty Qt Widgets window (floor)", floor->ms, "ms", "");
    row("the same with a line of Chinese text in the programs' font", textFloor->ms, "ms", "");
    row("tallowmere", tallowmere->ms, "ms", "");
    // The ratios divide medians by medians, so they compare typical starts, not start by start.
    row("  tallowmere / floor", tallowmere->ms / floor->ms, "x", "aim <= 2");
    row("  tallowmere / window with text", tallowmere->ms / textFloor->ms, "x", "");
    row("pennalux", pennalux->ms, "ms", "");
    row("  pennalux / floor", pennalux->ms / floor->ms, "x", "aim <= 1.5");
    row("  pennalux / window with text", pennalux->ms / textFloor->ms, "x", "");
    std::printf("peak memory, two seconds after the window was mapped\n");
    row("empty Qt Widgets window (floor)", floor->peakMb, "MB", "");
    row("the same with a line of Chinese text in the programs' font", textFloor->peakMb, "MB", "");
    row("tallowmere", tallowmere->peakMb, "MB", "aim <= 40");
    row("pennalux", pennalux->peakMb, "MB", "aim <= 35");

    // The report runs use the ten-year folder and no display, so only command-line work is timed.
    const std::string program = QFile::encodeName(appDir + QStringLiteral("/tallowmere")).toStdString();
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    const double version = processMs({program, "--version"}, reportFolder, runs);
    // A report from today to today covers a single row.
    const double oneDay = processMs({program, "--report", today, today}, reportFolder, runs);
    const double tenYears =
        processMs({program, "--report", first.toString(Qt::ISODate).toStdString(), today}, reportFolder, runs);
    QStringList selects;
    for (int month = 1; month <= 12; ++month)
        selects << QStringLiteral("SELECT * FROM [%1]").arg(Ledger::monthTable(QDate(2000, month, 1)));
    // The floor reads all twelve month tables in one UNION ALL as CSV, read-only. It stays 0 when
    // no sqlite3 program is found, which the check below uses to leave its rows out.
    const double sqliteMs =
        sqlite.isEmpty() ? 0
                         : processMs({sqlite.toStdString(), "-csv", "-readonly",
                                      QFile::encodeName(reportFolder + QStringLiteral("/WorkDB.asa")).toStdString(),
                                      selects.join(QStringLiteral(" UNION ALL ")).toStdString()},
                                     reportFolder, runs);
    // daysTo plus one counts both ends of the range, the same span fillTenYears filled.
    std::printf("without a display (a work database of %lld days)\n",
                static_cast<long long>(first.daysTo(QDate::currentDate()) + 1));
    row("tallowmere --version", version, "ms", "");
    row("tallowmere --report, one day", oneDay, "ms", "");
    row("tallowmere --report, ten years", tenYears, "ms", "");
    if (sqliteMs > 0) {
        row("sqlite3 selecting the same rows (floor)", sqliteMs, "ms", "");
        row("  ten-year report / floor", tenYears / sqliteMs, "x", "aim <= 3");
    } else {
        std::printf("  (no sqlite3 program: the report's floor is not measured)\n");
    }
    return 0;
}
