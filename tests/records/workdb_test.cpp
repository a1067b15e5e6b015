#include "datetext.h"
#include "testenvironment.h"
#include "workconnection.h"
#include "workerror.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

class WorkDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.installEmptyWorkDb();
        execSql(workDbPath(env.dir.path()), QStringLiteral("CREATE TABLE items (name TEXT, a INTEGER)"));
        execSql(workDbPath(env.dir.path()), QStringLiteral("INSERT INTO items VALUES ('day', 1)"));
    }
    QString rows() const { return rowConnectionString(env.dir.path()); }
    static int valueIn(WorkConnection& conn) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(conn.handle(), "SELECT a FROM items", -1, &st, nullptr), SQLITE_OK);
        const int value = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return value;
    }
    TestEnvironment env;
};

TEST(DateText, HasNoLeadingZerosInAnyLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(dateText(QDate(2008, 3, 15)), QStringLiteral("2008-3-15"));
    EXPECT_EQ(dateText(QDate(2026, 12, 1)), QStringLiteral("2026-12-1"));
    QLocale::setDefault(QLocale::c());
}

TEST_F(WorkDbTest, OnlyAnExistingDatabaseFileOpens) {
    QTemporaryDir empty;
    EXPECT_EQ(errorOf([&] { WorkConnection c(rowConnectionString(empty.path())); }), ErrorNumber::CannotOpen);
    EXPECT_FALSE(QFile::exists(workDbPath(empty.path())));
    // A file that is no database is damaged, not missing.
    QFile junk(workDbPath(empty.path()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_EQ(errorOf([&] { WorkConnection c(rowConnectionString(empty.path())); }), ErrorNumber::DatabaseDamaged);

    WorkConnection conn(rows());
    EXPECT_EQ(errorOf([&] { conn.execute(QStringLiteral("CREATE TABLE items (name TEXT)")); }),
              ErrorNumber::StatementRefused);
}

// Only a transaction holds the write lock, for exactly as long as it lives; a snapshot reads one state of the file
// without it.
TEST_F(WorkDbTest, TheWriteLockIsHeldByTheTransactionAlone) {
    const auto otherCanWrite = [this] {
        WorkConnection other(rows(), 0);
        return errorOf([&] { WorkTransaction t(other); }) == 0;
    };
    WorkConnection conn(rows());
    EXPECT_TRUE(otherCanWrite());
    {
        WorkTransaction transaction(conn);
        EXPECT_FALSE(otherCanWrite());
        conn.execute(QStringLiteral("UPDATE items SET a = 2"));
        // Not committed: gone with the transaction.
    }
    EXPECT_TRUE(otherCanWrite());
    EXPECT_EQ(valueIn(conn), 1);
    {
        WorkTransaction transaction(conn);
        conn.execute(QStringLiteral("UPDATE items SET a = 3"));
        transaction.commit();
    }
    EXPECT_EQ(valueIn(conn), 3);
    {
        const WorkSnapshot snapshot(conn);
        EXPECT_EQ(valueIn(conn), 3);
        EXPECT_TRUE(otherCanWrite());
        EXPECT_EQ(errorOf([&] { WorkTransaction nested(conn); }), ErrorNumber::ChangeRefused);
    }
    EXPECT_TRUE(otherCanWrite());
}

// Nothing in the file's schema may call into the program, and no statement may write the schema by hand: a file
// made by someone else can neither run the program's functions through a view or trigger nor be rewritten into one
// that does.
TEST_F(WorkDbTest, TheConnectionTrustsNothingInTheFile) {
    execSql(workDbPath(env.dir.path()), QStringLiteral("CREATE VIEW probed AS SELECT probe() AS value"));
    WorkConnection conn(rows());
    // A function of the program's own, as any that SQLite does not know to be harmless.
    int calls = 0;
    ASSERT_EQ(sqlite3_create_function(
                  conn.handle(), "probe", 0, SQLITE_UTF8, &calls,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                      ++*static_cast<int*>(sqlite3_user_data(context));
                      sqlite3_result_int(context, 1);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    conn.execute(QStringLiteral("SELECT probe()"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errorOf([&] { conn.execute(QStringLiteral("SELECT value FROM probed")); }),
              ErrorNumber::StatementRefused);
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(errorOf([&] {
                  conn.execute(QStringLiteral("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                                              "'CREATE TABLE items (name TEXT, a INTEGER, b INTEGER)' "
                                              "WHERE name = 'items'"));
              }),
              ErrorNumber::StatementRefused);
    EXPECT_EQ(valueIn(conn), 1);
}

} // namespace
