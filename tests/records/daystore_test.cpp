/*
 * Checks DayStore, which keeps each day's counts as a row of a month table in the work SQLite
 * database: a char(20) date and six int columns. The fixture installs an empty work database and
 * creates March's table. changeDay hands a decision the day's current row, or no row, and writes
 * the columns of the DayChange it returns, optionally together with counted pages and a tally
 * mark. monthtables helpers reach into the file directly to plant padded, doubled, empty or
 * misshapen rows the store itself would not write. Failures surface as WorkError numbers read
 * through errorOf. A raw sqlite3 connection holding the write lock stands for the other program.
 */
#include "daystore.h"
#include "monthtables.h"
#include "testenvironment.h"
#include "unprivileged.h"
#include "workconnection.h"
#include "workerror.h"

#include <QFile>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The month table's name and a day's date as the store writes it, with month and day carrying no
// leading zeros.
const QString March = QStringLiteral("3月数据");
const QString Day = QStringLiteral("2008-3-15");

// Fills the counts in column order, the first value into index 0; indices past the list keep
// whatever DayCounts starts with.
DayCounts counts(std::initializer_list<std::int32_t> values)
{
    DayCounts c;
    std::size_t i = 0;
    for (const std::int32_t v : values)
        c.values[i++] = v;
    return c;
}

// Another program's connection holding the write lock until it goes.
class WriteLockHolder {
public:
    // BEGIN IMMEDIATE takes SQLite's write lock at once. Every other writer then waits on its busy
    // timeout until the destructor's ROLLBACK, while readers are not held up.
    explicit WriteLockHolder(const QString& dir)
    {
        sqlite3_open(workDbPath(dir).toUtf8().constData(), &m_db);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLockHolder()
    {
        // Rolling back discards anything written through handle(), so the committed values come
        // back.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class DayStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.installEmptyWorkDb();
        // Members are built before SetUp runs, so store is made with the folder's path before the
        // empty database is installed there.
        ASSERT_EQ(store.createMonthTable(March), DayStore::Created::New);
    }
    QString dir() const { return env.dir.path(); }

    TestEnvironment env;
    DayStore store{env.dir.path()};
};

// Compares the statement text exactly, column names and defaults included.
TEST(DayStoreSchema, CreatesTheMonthTableWithItsFixedStatement)
{
    EXPECT_EQ(DayStore::createStatement(March),
              QStringLiteral("CREATE TABLE [3月数据] ([统计日期] char(20), [回答问题] int default 0, [检举数量] int "
                             "default 0, [转移数量] int default 0, [删除问题] int default 0, [推荐数量] int default "
                             "0, [加精数量] int default 0)"));
}

// A second creation gives Existing rather than New, and the row written before survives.
TEST_F(DayStoreTest, ASecondCreationFindsTheTableAndKeepsItsRows)
{
    store.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 4); });
    EXPECT_EQ(store.createMonthTable(March), DayStore::Created::Existing);
    EXPECT_EQ(store.readDay(March, Day)->counts, counts({4, 0, 0, 0, 0, 0}));
}

// The first decision gets no row, and the added row's unset columns read 0. Each later change
// writes only the columns its DayChange sets: Featured goes to 9, then Answers goes from 0 to 3
// while Recommends keeps 7. The table holds a single row throughout.
TEST_F(DayStoreTest, AChangeAddsTheRowOnceAndThenWritesOnlyItsColumns)
{
    const DayRow added = store.changeDay(March, Day, [](const std::optional<DayRow>& row) {
        EXPECT_FALSE(row);
        return DayChange().set(DayColumn::Recommends, 7).set(DayColumn::Featured, 2);
    });
    EXPECT_EQ(added.date, Day);
    EXPECT_EQ(added.counts, counts({0, 0, 0, 0, 7, 2}));

    // The other program raises its own column meanwhile; this change leaves it as it is.
    store.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Featured, 9); });
    const DayRow after = store.changeDay(March, Day, [](const std::optional<DayRow>& row) {
        EXPECT_EQ(row->counts[DayColumn::Featured], 9);
        return DayChange().set(DayColumn::Answers, row->counts[DayColumn::Answers] + 3);
    });
    EXPECT_EQ(after.counts, counts({3, 0, 0, 0, 7, 9}));
    EXPECT_EQ(monthtables::rawRows(dir(), March).size(), 1u);
}

// Another tool may store the date with trailing blanks. readDay finds that row and hands back the
// date without them, and the change updates that row instead of adding a second one.
TEST_F(DayStoreTest, APaddedDateIsFoundAndChangedNotDuplicated)
{
    monthtables::addRow(dir(), March, Day + QStringLiteral("      "), counts({1, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(store.readDay(March, Day));
    EXPECT_EQ(store.readDay(March, Day)->date, Day);
    store.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 2); });
    const auto rows = monthtables::rawRows(dir(), March);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].counts[DayColumn::Answers], 2);
    EXPECT_EQ(store.readMonth(March).front().date, Day);
}

// With two rows for one day, readDay and readMonth use the one stored first; readMonth gives one
// entry per date, two here.
TEST_F(DayStoreTest, TheFirstOfTwoRowsOfADayIsTheOneUsed)
{
    monthtables::addRow(dir(), March, Day, counts({1, 0, 0, 0, 0, 0}));
    monthtables::addRow(dir(), March, Day, counts({5, 0, 0, 0, 0, 0}));
    monthtables::addRow(dir(), March, QStringLiteral("2009-3-15"), counts({2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(store.readDay(March, Day)->counts[DayColumn::Answers], 1);
    const auto month = store.readMonth(March);
    ASSERT_EQ(month.size(), 2u);
    EXPECT_EQ(month[0].counts[DayColumn::Answers], 1);
    EXPECT_EQ(month[1].date, QStringLiteral("2009-3-15"));
}

TEST_F(DayStoreTest, EmptyValuesAreReportedBeforeAnythingChanges)
{
    // emptyValue leaves Moves without a value. The row marks it in empty, and require throws
    // NullValue when any column it is given is marked.
    monthtables::addRow(dir(), March, Day, counts({1, 1, 1, 1, 1, 1}));
    monthtables::emptyValue(dir(), March, Day, DayColumn::Moves);
    const DayRow row = *store.readDay(March, Day);
    EXPECT_TRUE(row.empty.test(static_cast<std::size_t>(DayColumn::Moves)));
    EXPECT_EQ(errorOf([&] { row.require({DayColumn::Answers, DayColumn::Moves}); }), ErrorNumber::NullValue);
    EXPECT_EQ(errorOf([&] { row.require({DayColumn::Answers, DayColumn::Featured}); }), 0);

    // A decision that refuses leaves the row and the store's records untouched.
    EXPECT_EQ(errorOf([&] {
                  // The decision throws before returning. The day's counts are not written, and
                  // neither are the counted pages and tally mark passed with the change.
                  store.changeDay(March, Day,
                                  [](const std::optional<DayRow>& stored) {
                                      stored->require({DayColumn::Moves});
                                      return DayChange().set(DayColumn::Answers, 99);
                                  },
                                  {QStringList{QStringLiteral("http://a/1")}, QStringLiteral("mark-1")});
              }),
              ErrorNumber::NullValue);
    EXPECT_EQ(store.readDay(March, Day)->counts[DayColumn::Answers], 1);
    EXPECT_TRUE(store.countedPages().isEmpty());
    EXPECT_FALSE(store.hasTallyMark(QStringLiteral("mark-1")));
}

// Counted pages and the tally mark are stored along with the day's change; forgetCountedPages
// removes only the listed pages.
TEST_F(DayStoreTest, ExtrasAreStoredWithTheChangeAndForgottenOnRequest)
{
    store.changeDay(
        March, Day, [](const auto&) { return DayChange().set(DayColumn::Recommends, 2); },
        {QStringList{QStringLiteral("http://a/1"), QStringLiteral("http://a/2")}, QStringLiteral("mark-2")});
    EXPECT_EQ(store.countedPages(), (QSet<QString>{QStringLiteral("http://a/1"), QStringLiteral("http://a/2")}));
    EXPECT_TRUE(store.hasTallyMark(QStringLiteral("mark-2")));
    EXPECT_FALSE(store.hasTallyMark(QStringLiteral("mark-3")));
    store.forgetCountedPages({QStringLiteral("http://a/1")});
    EXPECT_EQ(store.countedPages(), QSet<QString>{QStringLiteral("http://a/2")});
    // The store's own tables are no month's: the month reads as before.
    EXPECT_EQ(store.readMonth(March).size(), 1u);
}

// Each case damages its own database after the table was made. Every call then reports
// BadTableLayout, and a row count of 0 shows the change wrote nothing.
TEST_F(DayStoreTest, ATableOfAnotherShapeIsNeverWritten)
{
    const struct {
        const char* name;
        std::function<void(const QString&)> damage;
    } cases[] = {
        {"renamed column",
         [](const QString& d) { monthtables::renameColumn(d, March, DayColumn::Deletes, QStringLiteral("删除")); }},
        {"columns in another order", [](const QString& d) { monthtables::swapFirstCountColumns(d, March); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment other;
        other.installEmptyWorkDb();
        DayStore damaged(other.dir.path());
        damaged.createMonthTable(March);
        c.damage(other.dir.path());

        EXPECT_EQ(errorOf([&] { damaged.createMonthTable(March); }), ErrorNumber::BadTableLayout);
        EXPECT_EQ(errorOf([&] { damaged.checkMonthTable(March); }), ErrorNumber::BadTableLayout);
        EXPECT_EQ(errorOf([&] {
                      damaged.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 1); });
                  }),
                  ErrorNumber::BadTableLayout);
        EXPECT_EQ(errorOf([&] { damaged.readMonth(March); }), ErrorNumber::BadTableLayout);
        EXPECT_EQ(monthtables::rowCount(other.dir.path(), March), 0);
    }
}

// No database file gives CannotOpen, and so do 4096 bytes of x that form no database. An unknown
// month table gives TableMissing, and a name holding ] and more SQL gives StatementRefused.
TEST_F(DayStoreTest, FailuresCarryTheNumbersTheWindowsTellApart)
{
    const auto change = [](const DayStore& s) {
        s.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 1); });
    };
    EXPECT_EQ(errorOf([&] { change(store); }), 0);

    QTemporaryDir empty;
    EXPECT_EQ(errorOf([&] { change(DayStore(empty.path())); }), ErrorNumber::CannotOpen);
    QFile junk(workDbPath(empty.path()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_EQ(errorOf([&] { change(DayStore(empty.path())); }), ErrorNumber::CannotOpen);

    EXPECT_EQ(errorOf([&] { store.readDay(QStringLiteral("4月数据"), Day); }), ErrorNumber::TableMissing);
    EXPECT_EQ(errorOf([&] { store.readDay(QStringLiteral("3月数据] WHERE 1; --"), Day); }),
              ErrorNumber::StatementRefused);

    // The other program holds the write lock past the busy timeout.
    WriteLockHolder other(dir());
    // The second constructor argument is the busy timeout; with 50 and the lock held elsewhere,
    // the change ends in Timeout.
    EXPECT_EQ(errorOf([&] { change(DayStore(dir(), 50)); }), ErrorNumber::Timeout);
}

// Reading takes no write lock: a retrieval reads while the other program is in the middle of a change, and the
// other program can change while a retrieval's store is open.
TEST_F(DayStoreTest, ReadingNeitherWaitsForNorBlocksAWriter)
{
    store.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 1); });
    {
        WriteLockHolder other(dir());
        // The update to 5 stays uncommitted, so both reads through quick see the committed 1 and
        // return without a Timeout.
        ASSERT_EQ(sqlite3_exec(other.handle(), "UPDATE [3月数据] SET [回答问题] = 5", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const DayStore quick(dir(), 50);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readMonth(March).front().counts[DayColumn::Answers], 1); }), 0);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readDay(March, Day)->counts[DayColumn::Answers], 1); }), 0);
    }
    // After the holder's rollback, the fixture's store can write again.
    EXPECT_EQ(errorOf([&] { store.changeDay(March, Day, [](const auto&) { return DayChange(); }); }), 0);
}

// Both a read-only file and a read-only folder must give NotWritable while reading still works.
TEST_F(DayStoreTest, AFileThatCannotBeWrittenHasItsOwnNumber)
{
    store.changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 1); });
    shareWithUnprivileged(dir());
    // Maps the outcome to a number for runUnprivileged: 0 for none, 1 for NotWritable, 2 for
    // CannotOpen, 3 for any other WorkError.
    const auto tryChange = [this] {
        try {
            DayStore(dir()).changeDay(March, Day, [](const auto&) { return DayChange().set(DayColumn::Answers, 2); });
        } catch (const WorkError& e) {
            return e.number() == ErrorNumber::NotWritable ? 1 : e.number() == ErrorNumber::CannotOpen ? 2 : 3;
        }
        return 0;
    };
    const auto canRead = [this] { return DayStore(dir()).readDay(March, Day) ? 0 : 3; };

    // A read-only file.
    QFile::setPermissions(workDbPath(dir()), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(runUnprivileged(tryChange), 1);
    EXPECT_EQ(runUnprivileged(canRead), 0);

    // A writable file in a read-only folder: the journal cannot be made.
    shareWithUnprivileged(dir());
    QFile::setPermissions(dir(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(runUnprivileged(tryChange), 1);
    EXPECT_EQ(runUnprivileged(canRead), 0);
    // The owner's row still holds 1, so neither refused change wrote anything.
    shareWithUnprivileged(dir());
    EXPECT_EQ(store.readDay(March, Day)->counts[DayColumn::Answers], 1);
}

// Writers in parallel, as the two programs in separate processes: each reads the day and adds one to its own
// column. No count may be lost and the day may get only one row.
TEST_F(DayStoreTest, ConcurrentChangesNeverLoseCountsOrDuplicateTheDay)
{
    // Two writers work on each column, so 4 / 2 × 50 = 100 increments land in each of Answers and
    // Recommends. A lost update would leave a count below 100, and a duplicated day would leave a
    // second row.
    constexpr int Writers = 4;
    constexpr int Rounds = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            const DayColumn column = w % 2 == 0 ? DayColumn::Answers : DayColumn::Recommends;
            for (int i = 0; i < Rounds; ++i) {
                try {
                    // All threads share the one store. Each decision reads the current count and
                    // sets it one higher, so the read and the write must not interleave with
                    // another thread's.
                    store.changeDay(March, QStringLiteral("2008-3-20"), [&](const std::optional<DayRow>& row) {
                        return DayChange().set(column, (row ? row->counts[column] : 0) + 1);
                    });
                } catch (const WorkError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // A single WorkError, a Timeout for one, would count here.
    EXPECT_EQ(failures.load(), 0);
    const auto rows = monthtables::rawRows(dir(), March);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].counts, counts({Writers / 2 * Rounds, 0, 0, 0, Writers / 2 * Rounds, 0}));
}

} // namespace
