#include "historydatabase.h"
#include "historystatement.h"
#include "workerror.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

namespace {

std::int32_t errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        return error.number();
    }
    return 0;
}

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

void tripwire(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* wire = static_cast<Tripwire*>(sqlite3_user_data(context));
    ++wire->calls;
    if (sqlite3_value_int64(argv[0]) == wire->at)
        wire->cancel->store(true);
    sqlite3_result_int(context, 1);
}

const char* const Counting = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?1) "
                             "SELECT count(*) FROM n WHERE tripwire(x)";

TEST(HistoryDatabaseTest, AStatementStopsSoonAfterTheCancelFlagTurns) {
    QTemporaryDir dir;
    const QString file = makeFile(dir.filePath(QStringLiteral("db")), "CREATE TABLE t(x)");
    std::atomic<bool> cancel{false};
    HistoryDatabase db(file, HistoryDatabase::Mode::ReadOnly, file);
    db.stopWhen(cancel);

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
    wire.calls = 0;
    HistoryStatement query(db, Counting);
    query.bind(1, std::int64_t(10000000));
    EXPECT_EQ(errorOf([&] { query.step(); }), ErrorNumber::Cancelled);
    // Every row takes several steps, so a look every few thousand steps comes within a few thousand rows.
    EXPECT_GE(wire.calls, 1000);
    EXPECT_LT(wire.calls, 1000 + 5000);
}

TEST(HistoryDatabaseTest, AnInterruptionThatNoCancelAskedForIsNoCancel) {
    QTemporaryDir dir;
    const QString file = makeFile(dir.filePath(QStringLiteral("db")), "CREATE TABLE t(x)");
    const std::atomic<bool> cancel{false};
    HistoryDatabase db(file, HistoryDatabase::Mode::ReadOnly, file);
    db.stopWhen(cancel);
    ASSERT_EQ(sqlite3_create_function(
                  db.handle(), "interrupt", 0, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                      sqlite3_interrupt(sqlite3_context_db_handle(context));
                      sqlite3_result_int(context, 1);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    HistoryStatement query(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
                               "SELECT count(*) FROM n WHERE interrupt()");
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
        if (folder.contains(QStringLiteral("%41"))) {
            QDir().mkpath(dir.filePath(QStringLiteral("aAb")));
            makeFile(dir.filePath(QStringLiteral("aAb/History")), "CREATE TABLE decoy(x)");
        }
        HistoryDatabase db(file, HistoryDatabase::Mode::Immutable, file);
        EXPECT_TRUE(db.hasTable(QStringLiteral("real")));
    }
}

} // namespace
