// The ledger in the work database file: what only the file has (rows that other tools padded or doubled, the
// other program's lock, a file or folder that cannot be written).
#include "fileledger.h"
#include "monthtables.h"
#include "testenvironment.h"
#include "unprivileged.h"
#include "workconnection.h"
#include "workerror.h"

#include <QFile>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

const QString March = QStringLiteral("3月数据");
const QString Day = QStringLiteral("2008-3-15");
const QDate Ides(2008, 3, 15);

DayChange adding(DayColumn column, std::int32_t amount) {
    return DayChange().add(column, amount);
}

// Another program's connection holding the write lock until it goes.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const QString& dir) {
        sqlite3_open(workDbPath(dir).toUtf8().constData(), &m_db);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLockHolder() {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class FileLedgerTest : public ::testing::Test {
protected:
    void SetUp() override { env.installEmptyWorkDb(); }
    QString dir() const { return env.dir.path(); }

    TestEnvironment env;
    FileLedger ledger{env.dir.path(), ThisComputer};
};

TEST(FileLedgerSchema, MakesAMonthTableWithItsFixedStatement) {
    EXPECT_EQ(Ledger::createStatement(March),
              QStringLiteral("CREATE TABLE [3月数据] ([统计日期] char(20), [回答问题] int default 0, [检举数量] int "
                             "default 0, [转移数量] int default 0, [删除问题] int default 0, [推荐数量] int default "
                             "0, [加精数量] int default 0)"));
    TestEnvironment env;
    env.installEmptyWorkDb();
    FileLedger(env.dir.path(), ThisComputer).changeDay(Ides, [](const DayState&) { return DayChange(); });
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = '3月数据'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
              Ledger::createStatement(March));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(FileLedgerTest, APaddedDateIsFoundAndChangedNotDuplicated) {
    monthtables::addRow(dir(), March, Day + QStringLiteral("      "), DayCounts{{1, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(ledger.readDay(Ides));
    EXPECT_EQ(ledger.readDay(Ides)->date(), Day);
    ledger.changeDay(Ides, [](const DayState&) { return adding(DayColumn::Answers, 1); });
    const auto rows = monthtables::rawRows(dir(), March);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].counts[DayColumn::Answers], 2);
    EXPECT_EQ(ledger.readPeriod(Ides, Ides).front().counts[DayColumn::Answers], 2);
}

TEST_F(FileLedgerTest, TheFirstOfTwoRowsOfADayInATableIsTheOneUsed) {
    monthtables::addRow(dir(), March, Day, DayCounts{{1, 0, 0, 0, 0, 0}});
    monthtables::addRow(dir(), March, Day, DayCounts{{5, 0, 0, 0, 0, 0}});
    monthtables::addRow(dir(), March, QStringLiteral("2009-3-15"), DayCounts{{2, 0, 0, 0, 0, 0}});
    // Not a date the programs write: no day's.
    monthtables::addRow(dir(), March, QStringLiteral("2008-03-16"), DayCounts{{4, 0, 0, 0, 0, 0}});
    EXPECT_EQ(ledger.readDay(Ides)->counts[DayColumn::Answers], 1);
    const auto period = ledger.readPeriod(QDate(2008, 1, 1), QDate(2009, 12, 31));
    ASSERT_EQ(period.size(), 2u);
    EXPECT_EQ(period[0].counts[DayColumn::Answers], 1);
    EXPECT_EQ(period[1].day, QDate(2009, 3, 15));
    ledger.changeDay(Ides, [](const DayState&) { return adding(DayColumn::Answers, 1); });
    EXPECT_EQ(monthtables::rawRows(dir(), March)[0].counts[DayColumn::Answers], 2);
    EXPECT_EQ(monthtables::rawRows(dir(), March)[1].counts[DayColumn::Answers], 5);
}

TEST_F(FileLedgerTest, FailuresCarryTheNumbersTheWindowsTellApart) {
    const auto change = [](Ledger&& l) {
        l.changeDay(Ides, [](const DayState&) { return adding(DayColumn::Answers, 1); });
    };
    EXPECT_EQ(errorOf([&] { change(FileLedger(dir(), ThisComputer)); }), 0);

    QTemporaryDir empty;
    EXPECT_EQ(errorOf([&] { change(FileLedger(empty.path(), ThisComputer)); }), ErrorNumber::CannotOpen);
    EXPECT_FALSE(QFile::exists(workDbPath(empty.path())));
    QFile junk(workDbPath(empty.path()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    // A damaged file is told apart from a missing one: it is to be restored, not looked for.
    EXPECT_EQ(errorOf([&] { change(FileLedger(empty.path(), ThisComputer)); }), ErrorNumber::DatabaseDamaged);
    EXPECT_EQ(errorOf([&] { FileLedger(empty.path(), ThisComputer).readDay(Ides); }), ErrorNumber::DatabaseDamaged);

    // The other program holds the write lock past the busy timeout.
    WriteLockHolder other(dir());
    EXPECT_EQ(errorOf([&] { change(FileLedger(dir(), ThisComputer, 50)); }), ErrorNumber::Timeout);
    EXPECT_EQ(errorOf([&] { FileLedger(dir(), ThisComputer, 50).resetBaselines(Ides); }), ErrorNumber::Timeout);
}

// Reading takes no write lock: a retrieval reads while the other program is in the middle of a change, and the
// other program can change while a retrieval's ledger is open.
TEST_F(FileLedgerTest, ReadingNeitherWaitsForNorBlocksAWriter) {
    ledger.changeDay(Ides, [](const DayState&) {
        DayChange change = adding(DayColumn::Answers, 1);
        change.baselines = Baselines::Values{1, 0, 0, 0};
        return change;
    });
    {
        WriteLockHolder other(dir());
        ASSERT_EQ(sqlite3_exec(other.handle(), "UPDATE [3月数据] SET [回答问题] = 5", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const FileLedger quick(dir(), ThisComputer, 50);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readPeriod(Ides, Ides).front().counts[DayColumn::Answers], 1); }), 0);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readDay(Ides)->counts[DayColumn::Answers], 1); }), 0);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readBaselines(Ides).values[0], 1); }), 0);
    }
    EXPECT_EQ(errorOf([&] { ledger.changeDay(Ides, [](const DayState&) { return DayChange(); }); }), 0);
}

TEST_F(FileLedgerTest, AFileThatCannotBeWrittenHasItsOwnNumber) {
    ledger.changeDay(Ides, [](const DayState&) { return adding(DayColumn::Answers, 1); });
    shareWithUnprivileged(dir());
    const auto tryChange = [this] {
        try {
            FileLedger(dir(), ThisComputer).changeDay(Ides, [](const DayState&) {
                return adding(DayColumn::Answers, 1);
            });
        } catch (const WorkError& e) {
            return e.number() == ErrorNumber::NotWritable ? 1 : e.number() == ErrorNumber::CannotOpen ? 2 : 3;
        }
        return 0;
    };
    const auto canRead = [this] { return FileLedger(dir(), ThisComputer).readDay(Ides) ? 0 : 3; };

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
    shareWithUnprivileged(dir());
    EXPECT_EQ(ledger.readDay(Ides)->counts[DayColumn::Answers], 1);
}

} // namespace
