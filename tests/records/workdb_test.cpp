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

const QString CreateMarch = QStringLiteral(
    "CREATE TABLE [3月数据] ([统计日期] char(20), [回答问题] int default 0, [检举数量] int default 0, "
    "[转移数量] int default 0, [删除问题] int default 0, [推荐数量] int default 0, [加精数量] int default 0)");

QString findStatement(const QString& date)
{
    return QStringLiteral("SELECT * FROM [3月数据] where 统计日期='") + date + QLatin1Char('\'');
}
const QString WholeTable = QStringLiteral("SELECT * FROM [3月数据]");

int errorOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const WorkError& e) {
        return e.number();
    }
    return 0;
}

class WorkDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.installEmptyWorkDb();
        WorkConnection schema(schemaConnectionString(env.dir.path()));
        schema.Execute(CreateMarch);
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
    EXPECT_EQ(errorOf([&] { schema.Execute(CreateMarch); }), ErrorNumber::StatementRefused);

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

    execSql(workDbPath(env.dir.path()), QStringLiteral("INSERT INTO [3月数据] ([统计日期], [回答问题]) "
                                                       "VALUES ('2008-3-17', NULL)"));
    WorkConnection conn(rows());
    WorkRowSet rs;
    EXPECT_EQ(errorOf([&] {
                  rs.Open(QStringLiteral("SELECT * FROM [4月数据]"), conn, CursorType::Keyset, LockType::Optimistic);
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
    EXPECT_EQ(errorOf([&] { (void)rs.intValue(QStringLiteral("回答问题")); }), ErrorNumber::NullValue);
    EXPECT_EQ(rs.intValue(QStringLiteral("检举数量")), 0);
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

TEST_F(WorkDbTest, SameMonthOfTwoYearsLivesInOneTable)
{
    addRow(QStringLiteral("2008-3-15"), {{1, 1}});
    addRow(QStringLiteral("2009-3-15"), {{1, 2}});
    WorkConnection conn(rows());
    WorkRowSet rs;
    rs.Open(findStatement(QStringLiteral("2009-3-15")), conn, CursorType::Keyset, LockType::ReadOnly);
    EXPECT_EQ(rs.intValue(1), 2);
}

// Many writers at once, as the two programs in separate processes: each looks the day up, adds the row when it
// is missing, otherwise adds one to its column. No count may be lost and the day may get only one row.
TEST_F(WorkDbTest, ConcurrentLookUpAndAddNeverLosesCountsOrDuplicatesTheDay)
{
    constexpr int Writers = 4;
    constexpr int Rounds = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            const int column = w % 2 == 0 ? 1 : 5;
            for (int i = 0; i < Rounds; ++i) {
                try {
                    WorkConnection conn(rows());
                    WorkRowSet rs;
                    rs.Open(findStatement(QStringLiteral("2008-3-20")), conn, CursorType::Keyset, LockType::Optimistic);
                    if (rs.Eof()) {
                        rs.Close();
                        rs.Open(WholeTable, conn, CursorType::Keyset, LockType::Optimistic);
                        rs.AddNew();
                        rs.setValue(0, QStringLiteral("2008-3-20"));
                        rs.setValue(column, 1);
                    } else {
                        rs.setValue(column, rs.intValue(column) + 1);
                    }
                    rs.Update();
                } catch (const WorkError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum([回答问题]), sum([推荐数量]) FROM [3月数据]", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    EXPECT_EQ(sqlite3_column_int(st, 1), Writers / 2 * Rounds);
    EXPECT_EQ(sqlite3_column_int(st, 2), Writers / 2 * Rounds);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

} // namespace
