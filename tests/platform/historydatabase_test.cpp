/*
 * Tests HistoryDatabase and HistoryStatement against SQLite files created in a fresh temporary
 * directory. A turned cancel flag must stop a running statement within a bounded number of rows.
 * An interruption raised while the flag stays down must be reported as a bad browser file, not as
 * a cancel. An immutable connection must open paths containing characters that a URI would
 * misread. BrowserHistory must pass over a profile whose history file, journal or write-ahead log
 * is a FIFO, record the reason, and still read the other profiles.
 */
#include "browserhistory.h"
#include "historydatabase.h"
#include "historyfiles.h"
#include "historystatement.h"
#include "timelimit.h"
#include "workerror.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>

#include <sys/stat.h>

namespace {

// Returns the number of the WorkError the action throws, or 0 when it returns normally; any other
// exception passes through.
std::int32_t errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        return error.number();
    }
    return 0;
}

// Creates or opens the SQLite file and runs the SQL on it; failures are non-fatal expectations, so
// the path is returned and the test goes on either way.
QString makeFile(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return path;
}

// Counts its calls, and turns the cancel flag when its argument reaches `at`.
struct Tripwire {
    std::atomic<bool>* cancel;
    std::int64_t at;
    std::int64_t calls = 0;
};

// Its user data is the Tripwire. It always returns 1, so every row passes the WHERE filter and
// count(*) equals the number of rows generated.
void tripwire(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* wire = static_cast<Tripwire*>(sqlite3_user_data(context));
    ++wire->calls;
    if (sqlite3_value_int64(argv[0]) == wire->at)
        wire->cancel->store(true);
    sqlite3_result_int(context, 1);
}

// Generates x = 1 to ?1 one row at a time and calls tripwire on each x in turn; with ?1 = 200000
// the count is 200000.
const char* const Counting = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?1) "
                             "SELECT count(*) FROM n WHERE tripwire(x)";

TEST(HistoryDatabaseTest, AStatementStopsSoonAfterTheCancelFlagTurns) {
    QTemporaryDir dir;
    const QString file = makeFile(dir.filePath(QStringLiteral("db")), "CREATE TABLE t(x)");
    std::atomic<bool> cancel{false};
    HistoryDatabase db(file, HistoryDatabase::Mode::ReadOnly, file);
    db.stopWhen(cancel);

    // x starts at 1, so an `at` of -1 matches no row and the flag stays down for the first run.
    Tripwire wire{&cancel, -1};
    ASSERT_EQ(sqlite3_create_function(db.handle(), "tripwire", 1, SQLITE_UTF8, &wire, tripwire, nullptr, nullptr),
              SQLITE_OK);

    // Left alone, the flag stays down: the statement runs to its end.
    {
        HistoryStatement query(db, Counting);
        query.bind(1, std::int64_t(200000));
        ASSERT_TRUE(query.step());
        EXPECT_EQ(query.int64(0), 200000);
    }

    // The flag turns at the 1000th row of ten million.
    wire.at = 1000;
    // Reset so that the bounds below count only the rows of the second statement.
    wire.calls = 0;
    HistoryStatement query(db, Counting);
    query.bind(1, std::int64_t(10000000));
    EXPECT_EQ(errorOf([&] { query.step(); }), ErrorNumber::Cancelled);
    // Every row takes several steps, so a look every few thousand steps comes within a few thousand rows.
    EXPECT_GE(wire.calls, 1000);
    // The cancel is seen on the row where x is 1000, so at least 1000 calls are made; the 5000 is
    // the slack allowed for how seldom the flag is looked at.
    EXPECT_LT(wire.calls, 1000 + 5000);
}

TEST(HistoryDatabaseTest, AnInterruptionThatNoCancelAskedForIsNoCancel) {
    QTemporaryDir dir;
    const QString file = makeFile(dir.filePath(QStringLiteral("db")), "CREATE TABLE t(x)");
    // A const flag that is never turned, so the interruption below has no cancel behind it.
    const std::atomic<bool> cancel{false};
    HistoryDatabase db(file, HistoryDatabase::Mode::ReadOnly, file);
    db.stopWhen(cancel);
    ASSERT_EQ(sqlite3_create_function(
                  db.handle(), "interrupt", 0, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                      // Interrupts the connection that is running this very statement, so the step
                      // fails on its first row.
                      sqlite3_interrupt(sqlite3_context_db_handle(context));
                      sqlite3_result_int(context, 1);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    HistoryStatement query(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
                               "SELECT count(*) FROM n WHERE interrupt()");
    // With the flag down, the interruption is reported as a damaged file rather than as Cancelled.
    EXPECT_EQ(errorOf([&] { query.step(); }), ErrorNumber::BadBrowserFile);
}

TEST(HistoryDatabaseTest, AnImmutableConnectionOpensPathsThatAUriWouldMisread) {
    QTemporaryDir dir;
    // Each name, put into a URI as it is, would name another file or none: "%41" reads as "A", "?" and "#" end
    // the path.
    for (const QString& folder : {QStringLiteral("Profile 1"), QStringLiteral("a%41b"), QStringLiteral("what?x=1"),
                                  QStringLiteral("hash#tag"), QStringLiteral("问答 profile")}) {
        SCOPED_TRACE(folder.toStdString());
        const QString path = dir.filePath(folder);
        ASSERT_TRUE(QDir().mkpath(path));
        const QString file = makeFile(path + QStringLiteral("/History"), "CREATE TABLE real(x)");
        // For "a%41b", a decoy database is placed at "aAb", where a decoding URI would lead; only
        // the real file has the table "real", so hasTable tells which file was opened.
        if (folder.contains(QStringLiteral("%41"))) {
            QDir().mkpath(dir.filePath(QStringLiteral("aAb")));
            makeFile(dir.filePath(QStringLiteral("aAb/History")), "CREATE TABLE decoy(x)");
        }
        HistoryDatabase db(file, HistoryDatabase::Mode::Immutable, file);
        EXPECT_TRUE(db.hasTable(QStringLiteral("real")));
    }
}

// A history file, or its journal or write-ahead log, that is a FIFO nobody writes to would hold the opening of it
// for ever. The profile is passed over as an unreadable one, with the reason, and the other profiles are read.
TEST(HistoryDatabaseTest, AHistoryFileThatIsNoRegularFileIsPassedOverWithTheReason) {
    using Family = BrowserProfile::Family;
    const struct {
        const char* name;
        Family family;
        const char* fifoSuffix; // empty: the history file itself
        const char* reason;
    } cases[] = {
        {"Chromium's History", Family::Chromium, "", ": the history file is not a regular file"},
        {"Chromium's journal", Family::Chromium, "-journal", "its journal is not a regular file"},
        {"Firefox's places.sqlite", Family::Firefox, "", ": the history file is not a regular file"},
        {"Firefox's write-ahead log", Family::Firefox, "-wal", "its wal is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        BrowserProfile good{Family::Chromium, dir.filePath(QStringLiteral("good")), QString(), QString(), false};
        good.historyFile = good.profileDir + QStringLiteral("/History");
        BrowserProfile bad{c.family, dir.filePath(QStringLiteral("bad")), QString(), QString(), false};
        bad.historyFile = bad.profileDir + (c.family == Family::Chromium ? QStringLiteral("/History")
                                                                         : QStringLiteral("/places.sqlite"));
        ASSERT_TRUE(QDir().mkpath(good.profileDir));
        ASSERT_TRUE(QDir().mkpath(bad.profileDir));
        historyfiles::writeChromiumHistory(good.historyFile, {QStringLiteral("http://ask.vardune.com/z/good")});
        const QString fifo = bad.historyFile + QLatin1String(c.fifoSuffix);
        // For a journal or a write-ahead log, a real history database is written first, so that
        // only the companion file is the pipe; otherwise the history file itself becomes the FIFO.
        if (*c.fifoSuffix) {
            if (c.family == Family::Chromium)
                historyfiles::writeChromiumHistory(bad.historyFile, {QStringLiteral("http://ask.vardune.com/z/bad")});
            else
                historyfiles::writeFirefoxPlaces(bad.historyFile, {QStringLiteral("http://ask.vardune.com/z/bad")});
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        // The bad profile comes first, so the good one is read only after the skip.
        BrowserHistory history({bad, good});
        QStringList urls;
        bool late = false;
        {
            // The deadline is tied to the FIFO and lasts five seconds; `late` records whether
            // enumeration outlasted it, which would mean the FIFO was opened and blocked.
            const FifoDeadline deadline({fifo}, std::chrono::seconds(5));
            history.enumerate(QString(), 0, [&](HistoryRecord&& record) { urls << record.url.value_or(QString()); });
            late = deadline.passed();
        }
        EXPECT_FALSE(late);
        EXPECT_EQ(urls, QStringList{QStringLiteral("http://ask.vardune.com/z/good")});
        const QStringList skipped = history.skippedProfiles();
        EXPECT_EQ(skipped.size(), 1) << skipped.join(QLatin1Char('\n')).toStdString();
        const QString reason = skipped.value(0);
        // The reason names the profile's folder followed by ": ", then the cause.
        EXPECT_TRUE(reason.startsWith(bad.profileDir + QStringLiteral(": "))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
    }
}

} // namespace
