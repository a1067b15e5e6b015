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
//   bench_store          200 operations a run
//   bench_store N        N operations a run
#include "cachecounter.h"
#include "countsrecorder.h"
#include "dailytally.h"
#include "datetext.h"
#include "fakecache.h"
#include "fakeclock.h"
#include "fakehistoryservice.h"
#include "historycollection.h"
#include "ledger.h"
#include "pastretrieval.h"
#include "pgserver.h"
#include "settingsfile.h"
#include "workconnection.h"
#include "workerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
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

// The store a tally of today makes: four counts of the day raised and this computer's baselines of the day, in one
// transaction.
double tallyStores(const QString& dir, int count) {
    const std::unique_ptr<Ledger> ledger = openLedger(dir);
    return medianOf(count, [&] {
        ledger->changeDay(Today, [](const DayState& now) {
            DayChange change;
            for (const DayColumn column :
                 {DayColumn::Answers, DayColumn::Reports, DayColumn::Moves, DayColumn::Deletes})
                change.add(column, 1);
            Baselines::Values next = now.baselines.values;
            for (std::int32_t& value : next)
                ++value;
            change.baselines = next;
            return change;
        });
    });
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

// Child: one measure; prints the milliseconds.
int child(const QString& what, const QString& dir, int count) {
    try {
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

double measureOnce(const QString& what, const QString& dir, int count) {
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), what, dir, QString::number(count)});
    process.waitForFinished(-1);
    double ms = 0;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        std::sscanf(process.readAllStandardOutput().constData(), "%lf", &ms) != 1)
        fail(what + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()));
    return ms;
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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2), args.at(3), args.at(4).toInt());
    const int count = args.size() > 1 ? args.at(1).toInt() : 200;
    if (count < 1) {
        std::fprintf(stderr, "usage: bench_store [operations a run]\n");
        return 2;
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
    return 0;
}
