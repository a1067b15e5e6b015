// The ledger in the work database file and on a PostgreSQL server over loopback, side by side, through the
// programs' own code: a counter pass that counts five pages (CacheCounter over a cache in memory: the counted pages
// read, the day's row saved with the five addresses, the addresses forgotten once removed), a tally of today
// (DailyTally over a history in memory holding five of the site's pages of today: its baselines read, then its
// counts and new baselines stored in one transaction), that store alone, the same store made the way earlier
// versions made it (a record written to the settings file, the change of the day's row, the baselines written to
// the settings file), a retrieval of 366 days with a row for every day, and the opening and closing of one
// connection, which every call of the file's ledger does. The server is a throwaway one that this program starts
// itself, measured twice: with commits that wait for the disk (fsync on, as a server in use has it) and with the tests'
// quick settings (fsync off). The file and the server's data folder lie on the same disk; the settings of both are read
// back and printed under the table. Each measure runs in a child process of its own: N operations, of which the median
// counts, and the best median of three runs; a retrieval is timed once a run (after one untimed), the best of three
// runs.
//
//
// A second table measures the server over a slow link, reached through the tests' proxy delaying every byte by 30 ms
// each way (a round trip of 60 ms): a counter's pass of 200 pages and its store alone, a tally's store, and twenty
// computers storing the same day at the same moment, eight times over, each of the three runs printed beside the
// aims, with the round trips each took.
//
//   bench_store              200 operations a run, then the slow link
//   bench_store N            N operations a run, then the slow link
//   bench_store --slow-link  the slow link alone
#include "cachecounter.h"
#include "countsrecorder.h"
#include "cuttingproxy.h"
#include "dailytally.h"
#include "datetext.h"
#include "fakecache.h"
#include "fakeclock.h"
#include "fakehistoryservice.h"
#include "historycollection.h"
#include "ledger.h"
#include "pastretrieval.h"
#include "pgserver.h"
#include "serverledger.h"
#include "settingsfile.h"
#include "workconnection.h"
#include "workerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

const QString Site = QStringLiteral("http://ask.vardune.com");
const QDate Today = QDate::currentDate();
constexpr int PagesAPass = 5;
constexpr int DaysRetrieved = 366;

QString settingsPath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("qdsetup.ini"));
}

// The server that a folder's settings name, or nothing for the work database file.
QString serverOf(const QString& dir) {
    SettingsFile settings;
    settings.setPath(settingsPath(dir));
    const QString server = settings.read(QStringLiteral("setup"), QStringLiteral("WorkDbServer")).trimmed();
    return server == SettingsFile::Missing ? QString() : server;
}

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

double milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs `operation` once untimed, then `count` times timed; the median in milliseconds.
double medianOf(int count, const std::function<void()>& operation) {
    operation();
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        operation();
        times.push_back(milliseconds(timer));
    }
    return median(std::move(times));
}

// The counter's passes, each after five new editor pages came into the cache: three recommendations and two
// featured pages.
double passes(const QString& dir, int count) {
    FakeClock clock(QDateTime(Today, QTime(12, 0)));
    FakeCache cache;
    CountsRecorder shown;
    const std::unique_ptr<Ledger> ledger = openLedger(dir, CacheCounter::BusyTimeoutMs);
    CacheCounter tally(cache, clock, siteBaseUrlIn(dir), *ledger);
    shown.follow(tally);
    tally.startDay();
    if (tally.checkLedger().state != StepResult::State::Done || tally.loadDay().state != StepResult::State::Done)
        fail(QStringLiteral("the counter could not start its day"));
    int page = 0;
    return medianOf(count, [&] {
        const QString run = QString::number(::getpid());
        for (int k = 0; k < PagesAPass; ++k)
            cache.add(Site + (k < 3 ? CacheCounter::RecommendPrefix : CacheCounter::FeaturedPrefix) +
                      QStringLiteral("?qid=%1-%2").arg(run).arg(++page));
        const PassResult pass = tally.runPass();
        if (pass.result.state != StepResult::State::Done || !pass.stored || pass.counted.size() != PagesAPass ||
            !cache.entries.empty())
            fail(QStringLiteral("a pass did not store and remove its pages"));
    });
}

// Tallies of today over five of the site's pages: an answer, a report, a move and two deletions.
double tallies(const QString& dir, int count) {
    SettingsFile settings;
    settings.setPath(settingsPath(dir));
    FakeHistoryService history;
    const QDateTime visited(Today, QTime(9, 0));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"), visited);
    history.visit(Site + QStringLiteral("/q/2"), QStringLiteral("检举成功"), visited);
    history.visit(Site + QStringLiteral("/q/3"), QStringLiteral("问题已转移分类"), visited);
    history.visit(Site + QStringLiteral("/z/UserSolvedQuestion,$4"), QStringLiteral("问题"), visited);
    history.visit(Site + QStringLiteral("/z/UserPendingQuestion,$5"), QStringLiteral("问题"), visited);
    HistoryCollection collection(history);
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    const std::atomic<bool> cancel{false};
    DailyTally tally(collection, siteBaseUrl(settings), settings, *ledger, cancel);
    return medianOf(count, [&] {
        const TallyResult result = tally.run(Today, true, false);
        if (result.error != 0)
            fail(QStringLiteral("a tally failed with %1").arg(result.error));
    });
}

// What a tally of today stores: four counts of the day raised and this computer's baselines of the day.
DayChange tallyChange(const DayState& now) {
    DayChange change;
    for (const DayColumn column : {DayColumn::Answers, DayColumn::Reports, DayColumn::Moves, DayColumn::Deletes})
        change.add(column, 1);
    Baselines::Values next = now.baselines.values;
    for (std::int32_t& value : next)
        ++value;
    change.baselines = next;
    return change;
}

// The store a tally of today makes, in one transaction.
double tallyStores(const QString& dir, int count) {
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    return medianOf(count, [&] { ledger->changeDay(Today, tallyChange); });
}

// The same store as earlier versions made it, in three writes that a crash could come between: a record of the
// tally written to the settings file, the change of the day's row, then the baselines written to the settings file
// and the record removed. Each write of the settings file goes through a temporary file and is synced.
double threeWriteStores(const QString& dir, int count) {
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    SettingsFile settings;
    settings.setPath(settingsPath(dir));
    int tallies = 0;
    return medianOf(count, [&] {
        ++tallies;
        const QString value = QString::number(tallies);
        if (!settings.writeKeys(QStringLiteral("setup"),
                                {{QStringLiteral("LastTally"), QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                                   QStringLiteral("|") + dateText(Today) +
                                                                   QStringLiteral("|%1|%1|%1|%1").arg(value)}}))
            fail(QStringLiteral("cannot write the settings"));
        ledger->changeDay(Today, [](const DayState&) {
            DayChange change;
            for (const DayColumn column :
                 {DayColumn::Answers, DayColumn::Reports, DayColumn::Moves, DayColumn::Deletes})
                change.add(column, 1);
            return change;
        });
        if (!settings.writeKeys(QStringLiteral("setup"), {{QStringLiteral("LastNum1"), value},
                                                          {QStringLiteral("LastNum2"), value},
                                                          {QStringLiteral("LastNum3"), value},
                                                          {QStringLiteral("LastNum4"), value},
                                                          {QStringLiteral("LastTally"), std::nullopt}}))
            fail(QStringLiteral("cannot write the settings"));
    });
}

double retrieval(const QString& dir) {
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    const PastRetrieval past(*ledger);
    const auto once = [&] {
        const RetrievalResult result = past.run(Today.addDays(1 - DaysRetrieved), Today, false);
        if (result.error != 0 || result.rows.days() != DaysRetrieved || result.rows.storedDays() != DaysRetrieved ||
            !result.rows.complete())
            fail(QStringLiteral("the retrieval did not list every day"));
    };
    once();
    QElapsedTimer timer;
    timer.start();
    once();
    return milliseconds(timer);
}

// A connection as each call of the store opens one: the file opened and checked, or a login to the server.
double connections(const QString& dir, int count) {
    const QString server = serverOf(dir);
    if (server.isEmpty())
        return medianOf(count, [&] { openWorkDb(dir, Ledger::DefaultTimeoutMs); });
    const QByteArray text = server.toUtf8();
    return medianOf(count, [&] {
        PGconn* conn = PQconnectdb(text.constData());
        const bool made = PQstatus(conn) == CONNECTION_OK;
        PQfinish(conn);
        if (!made)
            fail(QStringLiteral("no connection to the server"));
    });
}

// The slow link: the server of a folder's settings through a proxy that delays every byte this long each way.
constexpr int SlowLinkOneWayMs = 30;
constexpr int SlowPassPages = 200;
constexpr int Computers = 20;
constexpr int ComputerStores = 8;

// A proxy to the server of a folder's settings, delaying every byte; `through` is the connection string to it.
std::unique_ptr<CuttingProxy> slowLink(const QString& dir, QString& through) {
    const QString server = serverOf(dir);
    const QRegularExpression portIn(QStringLiteral("port=(\\d+)"));
    const QRegularExpressionMatch port = portIn.match(server);
    if (!port.hasMatch())
        fail(QStringLiteral("no server port in ") + server);
    auto proxy = std::make_unique<CuttingProxy>(port.captured(1).toInt(), std::chrono::milliseconds(SlowLinkOneWayMs));
    if (proxy->port() == 0)
        fail(QStringLiteral("no proxy"));
    through = QString(server).replace(port.captured(0), QStringLiteral("port=%1").arg(proxy->port()));
    return proxy;
}

// What one run of a slow-link measure found: the milliseconds and round trips of its operation (the median of the
// run's operations), or for the twenty computers the slowest store and the failed ones.
struct SlowFigures {
    double ms = 0;
    double roundTrips = 0;
    int failed = 0;
};

// A counter's passes over the slow link, each after 200 new editor pages came into the cache; with `storeOnly`, the
// store of the pass alone: the day's counts and the 200 counted pages.
SlowFigures slowPasses(const QString& dir, int count, bool storeOnly) {
    QString through;
    const auto proxy = slowLink(dir, through);
    FakeClock clock(QDateTime(Today, QTime(12, 0)));
    FakeCache cache;
    ServerLedger ledger(through, ledgerSettings(dir).schema, thisComputer(dir), CacheCounter::BusyTimeoutMs);
    CacheCounter tally(cache, clock, siteBaseUrlIn(dir), ledger);
    tally.startDay();
    if (tally.checkLedger().state != StepResult::State::Done || tally.loadDay().state != StepResult::State::Done)
        fail(QStringLiteral("the counter could not start its day"));
    int page = 0;
    std::vector<double> trips;
    const QString run = QString::number(::getpid());
    const double ms = medianOf(count, [&] {
        const int before = proxy->roundTrips();
        if (storeOnly) {
            QStringList pages;
            for (int k = 0; k < SlowPassPages; ++k)
                pages << QStringLiteral("%1-%2").arg(run).arg(++page);
            ledger.changeDay(Today, [&](const DayState&) {
                DayChange change = DayChange().add(DayColumn::Recommends, SlowPassPages);
                change.countedPages = pages;
                return change;
            });
        } else {
            for (int k = 0; k < SlowPassPages; ++k)
                cache.add(Site + (k % 2 ? CacheCounter::RecommendPrefix : CacheCounter::FeaturedPrefix) +
                          QStringLiteral("?qid=%1-%2").arg(run).arg(++page));
            const PassResult pass = tally.runPass();
            if (pass.result.state != StepResult::State::Done || !pass.stored || pass.counted.size() != SlowPassPages ||
                !cache.entries.empty())
                fail(QStringLiteral("a pass did not store and remove its pages"));
        }
        trips.push_back(proxy->roundTrips() - before);
    });
    return {ms, median(trips), 0};
}

// A tally's store over the slow link: four counts and this computer's baselines of the day.
SlowFigures slowTallyStores(const QString& dir, int count) {
    QString through;
    const auto proxy = slowLink(dir, through);
    ServerLedger ledger(through, ledgerSettings(dir).schema, thisComputer(dir));
    std::vector<double> trips;
    const double ms = medianOf(count, [&] {
        const int before = proxy->roundTrips();
        ledger.changeDay(Today, tallyChange);
        trips.push_back(proxy->roundTrips() - before);
    });
    return {ms, median(trips), 0};
}

// Twenty computers, each with its connection to the server over the slow link, store the same day at the same moment
// (the counts of a pass of five pages, its pages and new baselines), eight times: the slowest store, and the stores
// that failed.
SlowFigures twentyAtOnce(const QString& dir) {
    QString through;
    const auto proxy = slowLink(dir, through);
    const QString schema = ledgerSettings(dir).schema;
    std::vector<std::unique_ptr<ServerLedger>> ledgers;
    for (int c = 0; c < Computers; ++c)
        ledgers.push_back(std::make_unique<ServerLedger>(through, schema, QStringLiteral("computer %1").arg(c)));
    const QDate day = Today.addDays(1);
    const std::optional<DayRow> before = ledgers.front()->readDay(day);
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> times(Computers);
    std::barrier together(Computers);
    std::vector<std::thread> threads;
    for (int c = 0; c < Computers; ++c) {
        threads.emplace_back([&, c] {
            Ledger& ledger = *ledgers[static_cast<std::size_t>(c)];
            ledger.readBaselines(day);
            for (int store = 0; store < ComputerStores; ++store) {
                together.arrive_and_wait();
                QElapsedTimer timer;
                timer.start();
                try {
                    ledger.changeDay(day, [&](const DayState& now) {
                        DayChange change = DayChange().add(DayColumn::Recommends, 3).add(DayColumn::Featured, 2);
                        for (int k = 0; k < PagesAPass; ++k)
                            change.countedPages
                                << QStringLiteral("computer %1 store %2 page %3").arg(c).arg(store).arg(k);
                        change.baselines = now.baselines.values;
                        ++change.baselines->at(0);
                        return change;
                    });
                } catch (const WorkError&) {
                    ++failed;
                }
                times[static_cast<std::size_t>(c)].push_back(milliseconds(timer));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    double slowest = 0;
    for (const auto& computer : times)
        slowest = std::max(slowest, *std::max_element(computer.begin(), computer.end()));
    const std::optional<DayRow> stored = ledgers.front()->readDay(day);
    const std::int32_t grown =
        (stored ? stored->counts[DayColumn::Recommends] : 0) - (before ? before->counts[DayColumn::Recommends] : 0);
    if (failed == 0 && grown != Computers * ComputerStores * 3)
        fail(QStringLiteral("the twenty computers lost a count"));
    return {slowest, 0, failed};
}

// Child: one measure; prints the milliseconds (and, over the slow link, the round trips and failures).
int child(const QString& what, const QString& dir, int count) {
    try {
        if (what.startsWith(QLatin1String("slow-"))) {
            SlowFigures figures;
            if (what == QLatin1String("slow-pass"))
                figures = slowPasses(dir, count, false);
            else if (what == QLatin1String("slow-store"))
                figures = slowPasses(dir, count, true);
            else if (what == QLatin1String("slow-tally"))
                figures = slowTallyStores(dir, count);
            else if (what == QLatin1String("slow-twenty"))
                figures = twentyAtOnce(dir);
            else
                return 2;
            std::printf("%.6f %.1f %d\n", figures.ms, figures.roundTrips, figures.failed);
            return 0;
        }
        double ms = 0;
        if (what == QLatin1String("pass"))
            ms = passes(dir, count);
        else if (what == QLatin1String("tally"))
            ms = tallies(dir, count);
        else if (what == QLatin1String("store"))
            ms = tallyStores(dir, count);
        else if (what == QLatin1String("three-writes"))
            ms = threeWriteStores(dir, count);
        else if (what == QLatin1String("retrieval"))
            ms = retrieval(dir);
        else if (what == QLatin1String("connection"))
            ms = connections(dir, count);
        else
            return 2;
        std::printf("%.6f\n", ms);
        return 0;
    } catch (const WorkError& e) {
        fail(QStringLiteral("%1 failed with %2: %3").arg(what).arg(e.number()).arg(QString::fromUtf8(e.what())));
    }
}

SlowFigures runChild(const QString& what, const QString& dir, int count) {
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), what, dir, QString::number(count)});
    process.waitForFinished(-1);
    SlowFigures figures;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        std::sscanf(process.readAllStandardOutput().constData(), "%lf %lf %d", &figures.ms, &figures.roundTrips,
                    &figures.failed) < 1)
        fail(what + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()));
    return figures;
}

double measureOnce(const QString& what, const QString& dir, int count) {
    return runChild(what, dir, count).ms;
}

// The best of three runs: the machine's other work only ever adds time.
double measure(const QString& what, const QString& dir, int count) {
    double best = measureOnce(what, dir, count);
    for (int i = 0; i < 2; ++i)
        best = std::min(best, measureOnce(what, dir, count));
    return best;
}

struct Measure {
    const char* what;
    const char* label;
};
const Measure Measures[] = {
    {"pass", "counter pass of 5 pages"},       {"tally", "tally of today"},
    {"store", "  its store: one transaction"}, {"three-writes", "  as stored before: three writes"},
    {"retrieval", "retrieval of 366 days"},    {"connection", "one connection opened, closed"},
};
constexpr int MeasureCount = static_cast<int>(std::size(Measures));

// A folder of its own for one measure: for the server, the settings naming it and a schema of its own; the day's
// row of today; for the retrieval, a row for each of its days.
void prepare(const QString& dir, const QString& what, const QString& server, const QString& schema) {
    SettingsFile settings;
    settings.setPath(settingsPath(dir));
    if (server.isEmpty()) {
        // The delivered empty database.
        QFile empty(QDir(dir).filePath(QStringLiteral("WorkDB.asa")));
        if (!empty.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot make the work database in ") + dir);
    } else {
        settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), server);
        settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema);
    }
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    ledger->changeDay(Today, [](const DayState&) { return DayChange(); });
    if (what != QLatin1String("retrieval"))
        return;
    for (QDate d = Today.addDays(1 - DaysRetrieved); d < Today; d = d.addDays(1)) {
        ledger->changeDay(d, [&](const DayState&) {
            DayChange change;
            for (int c = 0; c < DayColumnCount; ++c)
                change.add(static_cast<DayColumn>(c), d.day() + c + 1);
            return change;
        });
    }
}

QString diskOf(const QString& path) {
    const QStorageInfo storage(path);
    return QStringLiteral("%1 on %2 (%3)")
        .arg(path, QString::fromLatin1(storage.fileSystemType()), QString::fromLatin1(storage.device()));
}

// The settings that decide what a commit waits for, as the file's connections get them.
QString fileSettings(const QString& dir) {
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(QStringLiteral("WorkDB.asa")));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("(cannot read the file's settings)");
    }
    const auto pragma = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        QString value = QStringLiteral("?");
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return value;
    };
    static const QStringList levels = {QStringLiteral("OFF"), QStringLiteral("NORMAL"), QStringLiteral("FULL"),
                                       QStringLiteral("EXTRA")};
    const QString synchronous = pragma("PRAGMA synchronous");
    bool known = false;
    const int level = synchronous.toInt(&known);
    const QString text = QStringLiteral("SQLite %1, journal_mode=%2, synchronous=%3 (%4); %5")
                             .arg(QString::fromLatin1(sqlite3_libversion()), pragma("PRAGMA journal_mode"), synchronous,
                                  known ? levels.value(level, QStringLiteral("?")) : QStringLiteral("?"), diskOf(dir));
    sqlite3_close(db);
    return text;
}

QString serverSettings(const QString& connection) {
    PGconn* conn = PQconnectdb(connection.toUtf8().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        PQfinish(conn);
        return QStringLiteral("(cannot read the server's settings)");
    }
    const auto show = [&](const char* name) {
        PGresult* result = PQexec(conn, (QByteArray("SHOW ") + name).constData());
        const QString value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                                  ? QString::fromUtf8(PQgetvalue(result, 0, 0))
                                  : QStringLiteral("?");
        PQclear(result);
        return value;
    };
    QStringList names;
    for (const char* name :
         {"fsync", "synchronous_commit", "wal_sync_method", "full_page_writes", "ssl", "password_encryption"})
        names << QString::fromLatin1(name) + QLatin1Char('=') + show(name);
    const QString text =
        QStringLiteral("PostgreSQL %1 on %2:%3, %4; data %5")
            .arg(show("server_version"), QString::fromUtf8(PQhost(conn)), QString::fromUtf8(PQport(conn)),
                 names.join(QStringLiteral(", ")), diskOf(show("data_directory")));
    PQfinish(conn);
    return text;
}

// One place to keep the month tables: its figures, one per measure, and what its commits wait for.
struct Place {
    QString name;
    std::optional<PgServer::Durability> server;
    std::vector<double> ms;
    QString settings;
};

void measurePlace(Place& place, PgServer* server, int count) {
    QString connection;
    if (place.server) {
        std::fprintf(stderr, "restarting the server: %s\n", qPrintable(place.name));
        if ((server->running() && !server->stop()) || !server->start(*place.server))
            fail(QStringLiteral("cannot restart the server: ") + PgServer::whyNot());
        connection = server->connection();
    }
    for (const Measure& m : Measures) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(place.name), m.what);
        QTemporaryDir dir;
        const QString what = QString::fromLatin1(m.what);
        const QString schema = QStringLiteral("bench_%1_%2")
                                   .arg(what, place.server == PgServer::Durability::Durable ? QStringLiteral("durable")
                                                                                            : QStringLiteral("quick"));
        prepare(dir.path(), what, connection, schema);
        place.ms.push_back(measure(what, dir.path(), count));
        if (place.settings.isEmpty())
            place.settings = place.server ? serverSettings(connection) : fileSettings(dir.path());
    }
}

} // namespace

// The slow link's table: each measure in a folder of its own on the server with the tests' quick settings, three
// runs, each printed, beside its aim.
void measureSlowLink(PgServer* server) {
    std::fprintf(stderr, "restarting the server: slow link\n");
    if ((server->running() && !server->stop()) || !server->start(PgServer::Durability::Quick))
        fail(QStringLiteral("cannot restart the server: ") + PgServer::whyNot());
    struct SlowMeasure {
        const char* what;
        const char* label;
        int count;
        const char* aim;
    };
    const SlowMeasure measures[] = {
        {"slow-pass", "counter pass of 200 pages", 5, "under 500 ms"},
        {"slow-store", "  its store: counts and 200 pages", 9, "a constant number of round trips"},
        {"slow-tally", "tally's store with its baselines", 9, "at most 3 round trips"},
        {"slow-twenty", "20 computers, the same day, 8 times", 1, "none fails, each within 5000 ms"},
    };
    std::printf("\nThe server over a link of %d ms a round trip (the tests' proxy delaying each way by %d ms), fsync "
                "off;\nmilliseconds: the median of a run's operations (for the twenty computers, the slowest store of "
                "%d), three runs\n",
                2 * SlowLinkOneWayMs, SlowLinkOneWayMs, Computers * ComputerStores);
    std::printf("%-38s %10s %10s %10s %12s  %s\n", "operation", "run 1 ms", "run 2 ms", "run 3 ms", "round trips",
                "aim");
    for (const SlowMeasure& m : measures) {
        std::fprintf(stderr, "slow link: %s\n", m.what);
        QTemporaryDir dir;
        prepare(
            dir.path(), QString::fromLatin1(m.what), server->connection(),
            QStringLiteral("bench_%1").arg(QString::fromLatin1(m.what).replace(QLatin1Char('-'), QLatin1Char('_'))));
        std::printf("%-38s", m.label);
        SlowFigures last;
        int failed = 0;
        for (int run = 0; run < 3; ++run) {
            last = runChild(QString::fromLatin1(m.what), dir.path(), m.count);
            failed += last.failed;
            std::printf(" %10.1f", last.ms);
        }
        if (QByteArray(m.what) == "slow-twenty")
            std::printf(" %12s  %s: %d of %d failed\n", "-", m.aim, failed, 3 * Computers * ComputerStores);
        else
            std::printf(" %12.0f  %s\n", last.roundTrips, m.aim);
        std::fflush(stdout);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2), args.at(3), args.at(4).toInt());
    const bool slowLinkOnly = args.size() > 1 && args.at(1) == QLatin1String("--slow-link");
    const int count = args.size() > 1 && !slowLinkOnly ? args.at(1).toInt() : 200;
    if (count < 1) {
        std::fprintf(stderr, "usage: bench_store [operations a run | --slow-link]\n");
        return 2;
    }
    if (slowLinkOnly) {
        PgServer* server = PgServer::shared();
        if (!server)
            fail(QStringLiteral("no server: ") + PgServer::whyNot());
        measureSlowLink(server);
        return 0;
    }

    std::vector<Place> places = {{QStringLiteral("file"), std::nullopt, {}, {}},
                                 {QStringLiteral("server"), PgServer::Durability::Durable, {}, {}},
                                 {QStringLiteral("server, fsync off"), PgServer::Durability::Quick, {}, {}}};
    PgServer* server = PgServer::shared();
    if (!server) {
        std::fprintf(stderr, "no server: %s; measuring the file alone\n", qPrintable(PgServer::whyNot()));
        places.resize(1);
    }
    for (Place& place : places)
        measurePlace(place, server, count);

    std::printf("The ledger in the work database file and on a server over loopback, milliseconds per operation\n"
                "(median of %d operations, best of three runs; a retrieval: best of three runs)\n",
                count);
    std::printf("%-32s %10s", "operation", "file ms");
    for (std::size_t p = 1; p < places.size(); ++p)
        std::printf(" %20s %12s", qPrintable(places[p].name + QStringLiteral(" ms")), "server/file");
    std::printf("\n");
    for (int m = 0; m < MeasureCount; ++m) {
        const double file = places[0].ms[static_cast<std::size_t>(m)];
        std::printf("%-32s %10.3f", Measures[m].label, file);
        for (std::size_t p = 1; p < places.size(); ++p) {
            const double ms = places[p].ms[static_cast<std::size_t>(m)];
            std::printf(" %20.3f %12.2f", ms, ms / file);
        }
        std::printf("\n");
    }
    std::printf("\n");
    for (const Place& place : places)
        std::printf("%s: %s\n", qPrintable(place.name), qPrintable(place.settings));
    std::printf("The file is opened anew by every call of the ledger; the server's ledger keeps one connection "
                "between calls and logs in once per process (the last row). The counter's pass makes three calls, a "
                "tally of today two (its baselines read before the history, then its store).\n");
    if (server)
        measureSlowLink(server);
    return 0;
}
