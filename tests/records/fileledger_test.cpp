// The ledger in the work database file: what only the file has (rows that other tools padded or doubled, the
// other program's lock, a file or folder that cannot be written).
#include "fileledger.h"
#include "monthtables.h"
#include "testenvironment.h"
#include "unprivileged.h"
#include "workconnection.h"
#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// The same table and date as in the store's tests; the ledger is given the day as Ides and reaches
// March's table and the date text Day from it.
const QString March = QStringLiteral("3月数据");
const QString Day = QStringLiteral("2008-3-15");
const QDate Ides(2008, 3, 15);

// add changes a column relative to what the row holds, as the 1-to-2 steps in the tests show.
DayChange adding(DayColumn column, std::int32_t amount) {
    return DayChange().add(column, amount);
}

// Another program's connection holding the write lock until it goes.
class WriteLockHolder {
public:
    // BEGIN IMMEDIATE takes the write lock at once; the destructor's ROLLBACK drops it, along with
    // whatever was written through handle().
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

// Every call of the ledger, each with what it threw (0: nothing): reads, changes of a day, of the baselines and of
// the counted pages, and the start-up's look.
std::vector<std::pair<std::string, int>> errorsOfEveryCall(Ledger& ledger) {
    // Each call runs even when an earlier one threw, so one test sees the outcome of all ten.
    // changeDay also writes baselines and counted pages, and adoptBaselines names the day after
    // Ides.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"readDay", [&] { ledger.readDay(Ides); }},
        {"readPeriod", [&] { ledger.readPeriod(QDate(2008, 1, 1), QDate(2008, 12, 31)); }},
        {"changeDay",
         [&] {
             ledger.changeDay(Ides, [](const DayState&) {
                 DayChange change = adding(DayColumn::Answers, 1);
                 change.baselines = Baselines::Values{1, 0, 0, 0};
                 change.countedPages = QStringList{QStringLiteral("http://a/2")};
                 return change;
             });
         }},
        {"readBaselines", [&] { ledger.readBaselines(Ides); }},
        {"resetBaselines", [&] { ledger.resetBaselines(Ides); }},
        {"adoptBaselines",
         [&] {
             ledger.adoptBaselines(Ides.addDays(1), Baselines::Values{1, 1, 1, 1});
         }},
        {"holdsEarlierTallyMark", [&] { ledger.holdsEarlierTallyMark(QStringLiteral("mark")); }},
        {"countedPages", [&] { ledger.countedPages(); }},
        {"forgetCountedPages", [&] { ledger.forgetCountedPages({QStringLiteral("http://a/1")}); }},
        {"misshapenTables", [&] { ledger.misshapenTables(); }},
    };
    std::vector<std::pair<std::string, int>> errors;
    for (const auto& [name, call] : calls)
        errors.emplace_back(name, errorOf(call));
    return errors;
}

// The answers of each row of a month table, in stored order.
std::vector<std::int32_t> answersIn(const QString& dir, const QString& table) {
    // Reads the file directly through monthtables, not through the ledger, so a refused call
    // cannot hide a change.
    std::vector<std::int32_t> answers;
    for (const RawRow& row : monthtables::rawRows(dir, table))
        answers.push_back(row.counts[DayColumn::Answers]);
    return answers;
}

// A file's bytes; empty for none.
QByteArray bytesOf(const QString& path) {
    // Compares a link's target before and after; a missing file and an empty one read alike.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same list with every call failing with `number`.
std::vector<std::pair<std::string, int>> allFailingWith(std::vector<std::pair<std::string, int>> errors, int number) {
    // Takes the list by value and keeps its names and order, so comparing against the result
    // checks only the numbers.
    for (auto& entry : errors)
        entry.second = number;
    return errors;
}

class FileLedgerTest : public ::testing::Test {
protected:
    void SetUp() override { env.installEmptyWorkDb(); }
    QString dir() const { return env.dir.path(); }

    TestEnvironment env;
    // The ledger is built before SetUp installs the database in its folder.
    FileLedger ledger{env.dir.path(), ThisComputer};
};

// An empty change on a fresh database makes March's table, and the text SQLite stores for it in
// sqlite_master must equal createStatement exactly.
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

// The padded row is found, read back without its blanks and raised from 1 to 2 in place, leaving
// one row.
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

// Of two rows for one day, the first is read and the first is changed: 1 becomes 2, while 5 stays.
// A zero-padded date such as 2008-03-16 belongs to no day, so the period lists two days.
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

// A missing database gives CannotOpen, and no file is created. A file of junk gives
// DatabaseDamaged, for reads too. Another connection holding the write lock gives Timeout.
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
    // The first change also writes baselines, so the reads below cover them.
    ledger.changeDay(Ides, [](const DayState&) {
        DayChange change = adding(DayColumn::Answers, 1);
        change.baselines = Baselines::Values{1, 0, 0, 0};
        return change;
    });
    {
        WriteLockHolder other(dir());
        // The update stays uncommitted, so quick still reads 1 for the counts and 1 for the first
        // baseline, without waiting.
        ASSERT_EQ(sqlite3_exec(other.handle(), "UPDATE [3月数据] SET [回答问题] = 5", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const FileLedger quick(dir(), ThisComputer, 50);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readPeriod(Ides, Ides).front().counts[DayColumn::Answers], 1); }), 0);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readDay(Ides)->counts[DayColumn::Answers], 1); }), 0);
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(quick.readBaselines(Ides).values[0], 1); }), 0);
    }
    // After the holder's rollback, the fixture's ledger can write again.
    EXPECT_EQ(errorOf([&] { ledger.changeDay(Ides, [](const DayState&) { return DayChange(); }); }), 0);
}

TEST_F(FileLedgerTest, AFileThatCannotBeWrittenHasItsOwnNumber) {
    ledger.changeDay(Ides, [](const DayState&) { return adding(DayColumn::Answers, 1); });
    shareWithUnprivileged(dir());
    // Outcome for runUnprivileged: 0 for none, 1 for NotWritable, 2 for CannotOpen, 3 for another
    // WorkError.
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
    // The folder is narrowed to read and search, so the file stays writable but no journal can be
    // created beside it.
    QFile::setPermissions(dir(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(runUnprivileged(tryChange), 1);
    EXPECT_EQ(runUnprivileged(canRead), 0);
    shareWithUnprivileged(dir());
    // The count is still 1, so neither refused change wrote.
    EXPECT_EQ(ledger.readDay(Ides)->counts[DayColumn::Answers], 1);
}

// A file that holds what the ledger never makes, and what SQLite would run or read in its place, is refused by
// every call before any of it runs; a trigger planted to empty November at the next change leaves November whole.
TEST(FileLedgerForeignObjects, AreRefusedByEveryCallBeforeAnyOfThemRuns) {
    // Each case starts from a fresh database in which November holds 4 and March has had one
    // change, and then execSql plants the object. Every call must give ForeignObjects when the
    // case is refused and 0 when it is not.
    const QString november = QStringLiteral("11月数据");
    // Refused: triggers wherever they sit, views, a virtual table named like a month table,
    // indexes on or named like a month or ledger table, and a ledger table's name in other letter
    // case. Allowed: a table and index of the user's own, and the statistics tables that ANALYZE
    // creates.
    const struct {
        const char* name;
        const char* sql;
        bool refused;
    } cases[] = {
        {"trigger on a month table", "CREATE TRIGGER wipe AFTER UPDATE ON [3月数据] BEGIN DELETE FROM [11月数据]; END",
         true},
        {"trigger on the ledger's own table",
         "CREATE TRIGGER keep BEFORE DELETE ON counted_pages BEGIN SELECT RAISE(IGNORE); END", true},
        {"trigger on a table of the user's own",
         "CREATE TABLE notes (a); CREATE TRIGGER wipe AFTER INSERT ON notes BEGIN DELETE FROM [11月数据]; END", true},
        {"view named like a month table",
         "CREATE VIEW [12月数据] AS SELECT '2008-3-15' AS [统计日期], 1000 AS [回答问题], 0 AS [检举数量], "
         "0 AS [转移数量], 0 AS [删除问题], 0 AS [推荐数量], 0 AS [加精数量]",
         true},
        {"view over a month table", "CREATE VIEW summary AS SELECT * FROM [3月数据]", true},
        {"view named like a ledger table in other letters", "CREATE VIEW TALLY_MARKS AS SELECT 'mark' AS mark", true},
        {"virtual table named like a month table",
         "CREATE VIRTUAL TABLE [12月数据] USING fts5([统计日期], [回答问题], [检举数量], [转移数量], [删除问题], "
         "[推荐数量], [加精数量])",
         true},
        {"index on a month table", "CREATE INDEX byDate ON [3月数据] ([统计日期])", true},
        {"index on the ledger's own table", "CREATE INDEX byStamp ON counted_pages (stamp)", true},
        {"index under a month table's name", "CREATE TABLE notes (a); CREATE INDEX [12月数据] ON notes (a)", true},
        {"table and index of the user's own",
         "CREATE TABLE notes (a PRIMARY KEY, b); CREATE INDEX notes_b ON notes (b)", false},
        {"statistics of the query planner", "ANALYZE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.installEmptyWorkDb();
        const QString dir = env.dir.path();
        FileLedger ledger(dir, ThisComputer);
        monthtables::addRow(dir, november, QStringLiteral("2007-11-2"), DayCounts{{4, 0, 0, 0, 0, 0}});
        ledger.changeDay(Ides, [](const DayState&) {
            DayChange change = adding(DayColumn::Answers, 1);
            change.baselines = Baselines::Values{1, 0, 0, 0};
            change.countedPages = QStringList{QStringLiteral("http://a/1")};
            return change;
        });
        execSql(workDbPath(dir), QString::fromUtf8(c.sql));

        const auto errors = errorsOfEveryCall(ledger);
        EXPECT_EQ(errors, allFailingWith(errors, c.refused ? ErrorNumber::ForeignObjects : 0));
        // November keeps its single 4, so no planted trigger fired.
        EXPECT_EQ(answersIn(dir, november), std::vector<std::int32_t>{4});
        if (c.refused) {
            // Where the case is refused, March still holds 1, so the changeDay among the calls
            // never ran.
            EXPECT_EQ(answersIn(dir, March), std::vector<std::int32_t>{1});
        }
    }
}

// The work database is never opened through a link, wherever it points; the folder's own path may hold links.
TEST(FileLedgerLinks, AWorkDatabaseThatIsALinkIsRefusedAndWhatItNamesLeftAlone) {
    // Three cases: the database file is a link to an existing database elsewhere, the file is a
    // link to nothing, or the data folder itself is a link while the file is a regular one.
    const struct {
        const char* name;
        bool targetExists; // the link names a work database in another folder, or nothing
        bool folderIsLink; // the data folder itself is reached through a link, the file is none
    } cases[] = {
        {"link to a database elsewhere", true, false},
        {"link to nothing", false, false},
        {"folder reached through a link", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        const QString data = root.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        const QString target = workDbPath(elsewhere);
        // user_version gives the target real SQLite bytes to compare afterwards.
        if (c.targetExists)
            execSql(target, QStringLiteral("PRAGMA user_version=1"));
        const QByteArray before = bytesOf(target);
        if (c.folderIsLink) {
            // Here data itself is the link, which is allowed; every call succeeds and March's row
            // lands in elsewhere.
            ASSERT_TRUE(QFile::link(elsewhere, data));
        } else {
            ASSERT_TRUE(QDir().mkpath(data));
            // Here the database file itself is a link to target, whether or not target exists.
            ASSERT_TRUE(QFile::link(target, workDbPath(data)));
        }

        FileLedger ledger(data, ThisComputer);
        const auto errors = errorsOfEveryCall(ledger);
        if (c.folderIsLink) {
            EXPECT_EQ(errors, allFailingWith(errors, 0));
            EXPECT_EQ(answersIn(elsewhere, March), std::vector<std::int32_t>{1});
            continue;
        }
        // Every call gives DatabaseIsLink; a missing target is not created, and an existing one
        // keeps its bytes.
        EXPECT_EQ(errors, allFailingWith(errors, ErrorNumber::DatabaseIsLink));
        EXPECT_EQ(QFileInfo::exists(target), c.targetExists);
        EXPECT_EQ(bytesOf(target), before);
    }
}

} // namespace
