#include "datetext.h"
#include "testenvironment.h"
#include "workconnection.h"
#include "workerror.h"
#include "workrowset.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A table of the row set's own tests; the month tables belong to the day store.
const QString CreateItems =
    QStringLiteral("CREATE TABLE [items] ([name] char(20), [a] int default 0, [b] int default 0, [c] int default 0, "
                   "[d] int default 0, [e] int default 0, [f] int default 0)");

QString findStatement(const QString& name)
{
    return QStringLiteral("SELECT * FROM [items] where name='") + name + QLatin1Char('\'');
}
const QString WholeTable = QStringLiteral("SELECT * FROM [items]");

class WorkDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.installEmptyWorkDb();
        WorkConnection schema(schemaConnectionString(env.dir.path()));
        schema.Execute(CreateItems);
    }
    QString rows() const { return rowConnectionString(env.dir.path()); }

    // Adds a row for a day, writing only the given columns.
    void addRow(const QString& date, const std::map<int, int>& columns)
    {
        WorkConnection conn(rows());
        WorkRowSet rs;
        rs.Open(WholeTable, conn, CursorType::Keyset, LockType::Optimistic);
        rs.AddNew();
        rs.setValue(0, date);
        for (const auto& [pos, v] : columns)
            rs.setValue(pos, v);
        rs.Update();
        rs.Close();
    }
    TestEnvironment env;
};

TEST(DateText, HasNoLeadingZerosInAnyLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(dateText(QDate(2008, 3, 15)), QStringLiteral("2008-3-15"));
    EXPECT_EQ(dateText(QDate(2026, 12, 1)), QStringLiteral("2026-12-1"));
    EXPECT_EQ(monthTableName(QDate(2026, 1, 31)), QStringLiteral("1月数据"));
    QLocale::setDefault(QLocale::c());
}

TEST_F(WorkDbTest, CreatingAnExistingTableIsRefusedAndKeepsItsRows)
{
    addRow(QStringLiteral("2008-3-15"), {{1, 5}});
    WorkConnection schema(schemaConnectionString(env.dir.path()));
    EXPECT_EQ(errorOf([&] { schema.Execute(CreateItems); }), ErrorNumber::StatementRefused);

    WorkConnection conn(rows());
    WorkRowSet rs;
    rs.Open(findStatement(QStringLiteral("2008-3-15")), conn, CursorType::Keyset, LockType::ReadOnly);
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.intValue(1), 5);
}

TEST_F(WorkDbTest, FailuresCarryTheirNumbers)
{
    QTemporaryDir empty;
    EXPECT_EQ(errorOf([&] { WorkConnection c(rowConnectionString(empty.path())); }), ErrorNumber::CannotOpen);
    // A file that is no database.
    QFile junk(workDbPath(empty.path()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_EQ(errorOf([&] { WorkConnection c(rowConnectionString(empty.path())); }), ErrorNumber::CannotOpen);
    EXPECT_FALSE(QFile::exists(empty.filePath(QStringLiteral("other.asa"))));

    execSql(workDbPath(env.dir.path()), QStringLiteral("INSERT INTO [items] ([name], [a]) VALUES ('2008-3-17', NULL)"));
    WorkConnection conn(rows());
    WorkRowSet rs;
    EXPECT_EQ(errorOf([&] {
                  rs.Open(QStringLiteral("SELECT * FROM [others]"), conn, CursorType::Keyset, LockType::Optimistic);
              }),
              ErrorNumber::TableMissing);

    rs.Open(findStatement(QStringLiteral("2008-3-16")), conn, CursorType::Keyset, LockType::Optimistic);
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(errorOf([&] { rs.setValue(5, 1); }), ErrorNumber::NoCurrentRow);
    EXPECT_EQ(errorOf([&] { rs.Update(); }), ErrorNumber::NoCurrentRow);
    EXPECT_EQ(errorOf([&] { (void)rs.intValue(5); }), ErrorNumber::NoCurrentRow);
    rs.Close();

    rs.Open(findStatement(QStringLiteral("2008-3-17")), conn, CursorType::Keyset, LockType::ReadOnly);
    EXPECT_EQ(errorOf([&] { (void)rs.intValue(1); }), ErrorNumber::NullValue);
    EXPECT_EQ(errorOf([&] { (void)rs.intValue(QStringLiteral("a")); }), ErrorNumber::NullValue);
    EXPECT_EQ(rs.intValue(QStringLiteral("b")), 0);
}

TEST_F(WorkDbTest, UpdateStoresOnlyTheColumnsWritten)
{
    addRow(QStringLiteral("2008-3-15"), {{5, 7}, {6, 2}});
    // Two connections have the row open; each writes its own columns.
    WorkConnection tally(rows());
    WorkRowSet a;
    a.Open(findStatement(QStringLiteral("2008-3-15")), tally, CursorType::Keyset, LockType::Optimistic);
    a.setValue(1, a.intValue(1) + 3);
    a.Update();
    EXPECT_EQ(a.intValue(1), 3);
    a.Close();

    WorkConnection counter(rows());
    WorkRowSet b;
    b.Open(findStatement(QStringLiteral("2008-3-15")), counter, CursorType::Keyset, LockType::Optimistic);
    b.setValue(5, 8);
    b.Update();
    b.Close();

    WorkRowSet check;
    check.Open(findStatement(QStringLiteral("2008-3-15")), tally, CursorType::Keyset, LockType::ReadOnly);
    EXPECT_EQ(check.textValue(0).trimmed(), QStringLiteral("2008-3-15"));
    EXPECT_EQ(check.intValue(1), 3);
    EXPECT_EQ(check.intValue(2), 0);
    EXPECT_EQ(check.intValue(5), 8);
    EXPECT_EQ(check.intValue(6), 2);
}

TEST_F(WorkDbTest, ChangesNotUpdatedAreDiscardedWithTheConnection)
{
    addRow(QStringLiteral("2008-3-15"), {{1, 1}});
    {
        WorkConnection conn(rows());
        WorkRowSet rs;
        rs.Open(findStatement(QStringLiteral("2008-3-15")), conn, CursorType::Keyset, LockType::Optimistic);
        rs.setValue(1, 99);
    }
    WorkConnection conn(rows());
    WorkRowSet rs;
    rs.Open(findStatement(QStringLiteral("2008-3-15")), conn, CursorType::Keyset, LockType::ReadOnly);
    EXPECT_EQ(rs.intValue(1), 1);
}

TEST_F(WorkDbTest, ParametersAreBoundNotPutIntoTheStatement)
{
    addRow(QStringLiteral("x' OR '1'='1"), {{1, 4}});
    addRow(QStringLiteral("y"), {{1, 5}});
    WorkConnection conn(rows());
    WorkRowSet rs;
    rs.Open(QStringLiteral("SELECT * FROM [items] WHERE name = ?"), conn, CursorType::Keyset, LockType::ReadOnly,
            {QStringLiteral("x' OR '1'='1")});
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.intValue(1), 4);
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
}

// Only a transaction holds the write lock, for exactly as long as it lives; opening, reading and closing a row
// set never leave one behind.
TEST_F(WorkDbTest, TheWriteLockIsHeldByTheTransactionAlone)
{
    addRow(QStringLiteral("day"), {{1, 1}});
    const auto otherCanWrite = [this] {
        WorkConnection other(rows(), 0);
        return errorOf([&] { WorkTransaction t(other); }) == 0;
    };
    WorkConnection conn(rows());
    WorkRowSet rs;
    rs.Open(findStatement(QStringLiteral("day")), conn, CursorType::Keyset, LockType::Optimistic);
    EXPECT_TRUE(otherCanWrite());
    {
        WorkTransaction transaction(conn);
        EXPECT_FALSE(otherCanWrite());
        rs.setValue(1, 2);
        rs.Update();
        // Not committed: gone with the transaction.
    }
    EXPECT_TRUE(otherCanWrite());
    rs.Close();
    rs.Open(findStatement(QStringLiteral("day")), conn, CursorType::Keyset, LockType::Optimistic);
    EXPECT_EQ(rs.intValue(1), 1);
    {
        WorkTransaction transaction(conn);
        rs.setValue(1, 3);
        rs.Update();
        transaction.commit();
    }
    EXPECT_TRUE(otherCanWrite());
    WorkRowSet check;
    check.Open(findStatement(QStringLiteral("day")), conn, CursorType::Keyset, LockType::ReadOnly);
    EXPECT_EQ(check.intValue(1), 3);
}

} // namespace
