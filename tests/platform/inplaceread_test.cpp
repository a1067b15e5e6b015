#include "historydatabase.h"
#include "historystatement.h"
#include "inplaceread.h"
#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

void execOn(sqlite3* db, const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
    sqlite3_free(message);
}

void execOnFile(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    execOn(db, sql);
    sqlite3_close(db);
}

// A rollback-journal database of three rows with an empty journal beside it, as a browser leaves them.
QString makeDatabase(const QTemporaryDir& dir) {
    const QString file = dir.filePath(QStringLiteral("History"));
    execOnFile(file, "CREATE TABLE t(x); INSERT INTO t VALUES(1), (2), (3)");
    QFile journal(file + QStringLiteral("-journal"));
    EXPECT_TRUE(journal.open(QIODevice::WriteOnly));
    return file;
}

int rowsIn(HistoryDatabase& db) {
    HistoryStatement query(db, "SELECT count(*) FROM t");
    return query.step() ? int(query.int64(0)) : -1;
}

timespec modifiedOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mtim;
}

void setModified(const QString& path, timespec when) {
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void overwrite(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Something that happens to the file or its journal while it is read.
struct Change {
    const char* name;
    std::function<void(const QString& file, const QString& journal)> apply;
    bool trusted;
};

TEST(ReadInPlaceTest, AReadingCountsOnlyWhenNothingChangedMeanwhile) {
    const Change changes[] = {
        {"nothing", [](const QString&, const QString&) {}, true},
        {"the file grew", [](const QString& file, const QString&) { overwrite(file, QFileInfo(file).size(), "x"); },
         false},
        {"the file's time moved, its size kept",
         [](const QString& file, const QString&) {
             timespec when = modifiedOf(file);
             when.tv_sec += 1;
             setModified(file, when);
         },
         false},
        // Two writes within one tick of the file system's clock leave the time as it was; the header's change
        // counter still tells.
        {"a commit that kept size and time",
         [](const QString& file, const QString&) {
             const timespec when = modifiedOf(file);
             overwrite(file, 24, QByteArray("\x7f\x7f\x7f\x7f", 4));
             setModified(file, when);
         },
         false},
        {"the journal was written", [](const QString&, const QString& journal) { overwrite(journal, 0, "journal"); },
         false},
        {"the journal went", [](const QString&, const QString& journal) { QFile::remove(journal); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        QTemporaryDir dir;
        const QString file = makeDatabase(dir);
        const QString journal = file + QStringLiteral("-journal");
        int rows = 0;
        const bool trusted = readInPlace(file, {journal}, nullptr, [&](HistoryDatabase& db) {
            rows = rowsIn(db);
            change.apply(file, journal);
        });
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(trusted, change.trusted);
    }
}

// A journal holds pages to roll back only with a valid header: one whose header was zeroed at its last commit,
// as a browser that keeps its journal leaves it, holds none.
TEST(ReadInPlaceTest, OnlyAJournalWithPagesToRollBackIsNotReadAround) {
    const QByteArray magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    const struct {
        const char* name;
        QByteArray journal;
        bool readInPlace;
    } cases[] = {
        {"header of a transaction under way", magic + QByteArray(504, '\x01'), false},
        {"header zeroed at the last commit", QByteArray(512, '\0'), true},
        {"shorter than a header", QByteArray("\xd9\xd5", 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = makeDatabase(dir);
        overwrite(file + QStringLiteral("-journal"), 0, c.journal);
        bool read = false;
        const bool trusted = readInPlace(file, {file + QStringLiteral("-journal")}, nullptr, [&](HistoryDatabase& db) {
            read = true;
            EXPECT_EQ(rowsIn(db), 3);
        });
        EXPECT_EQ(trusted, c.readInPlace);
        EXPECT_EQ(read, c.readInPlace);
    }
}

// A real journal kept between transactions: after each commit its header is zeroed, and the file is read in
// place with the committed rows.
TEST(ReadInPlaceTest, AKeptJournalAfterACommitIsReadAround) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("History"));
    execOnFile(file, "PRAGMA journal_mode=PERSIST; CREATE TABLE t(x); INSERT INTO t VALUES(1), (2), (3)");
    ASSERT_GT(QFileInfo(file + QStringLiteral("-journal")).size(), 0);
    int rows = -1;
    EXPECT_TRUE(readInPlace(file, {file + QStringLiteral("-journal")}, nullptr,
                            [&](HistoryDatabase& db) { rows = rowsIn(db); }));
    EXPECT_EQ(rows, 3);
}

TEST(ReadInPlaceTest, AFileIsReadUnderAnotherConnectionsLockWithoutMakingFilesBesideIt) {
    struct Case {
        const char* name;
        const char* setup;
        const char* suffix;
        bool keepOpen;
    };
    const Case cases[] = {
        // A browser's connection holding its rollback-journal file under an exclusive lock.
        {"held under an exclusive lock",
         "PRAGMA journal_mode=TRUNCATE; PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(x); "
         "INSERT INTO t VALUES(1), (2), (3)",
         "-journal", true},
        // A closed browser's write-ahead-log file, whose log went at its last close.
        {"in write-ahead-log mode", "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1), (2), (3)",
         "-wal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("db"));
        sqlite3* browser = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &browser), SQLITE_OK);
        execOn(browser, c.setup);
        if (!c.keepOpen) {
            sqlite3_close(browser);
            browser = nullptr;
        }
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

        int rows = 0;
        EXPECT_TRUE(readInPlace(file, {file + QLatin1String(c.suffix)}, nullptr,
                                [&](HistoryDatabase& db) { rows = rowsIn(db); }));
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
        sqlite3_close(browser);
    }
}

TEST(ReadInPlaceTest, TheReadingStopsWhenCalledOff) {
    QTemporaryDir dir;
    const QString file = makeDatabase(dir);
    const std::atomic<bool> cancel{true};
    std::int32_t error = 0;
    try {
        readInPlace(file, {}, &cancel, [&](HistoryDatabase& db) {
            HistoryStatement(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000000) "
                                 "SELECT count(*) FROM n")
                .step();
        });
    } catch (const WorkError& e) {
        error = e.number();
    }
    EXPECT_EQ(error, ErrorNumber::Cancelled);
}

} // namespace

namespace {

// A browser's connection to a write-ahead-log database beside the test: a table whose rows a visit list would hold,
// with an index on the day, as a history file has on its visit times.
class LogBrowser {
public:
    LogBrowser(const QString& file, const char* lockingMode) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &m_db), SQLITE_OK);
        execOn(m_db, (QByteArray("PRAGMA locking_mode=") + lockingMode).constData());
        // Without syncs, a commit costs what a browser's costs between two syncs: only the order of the writes
        // matters to a reader beside the file.
        execOn(m_db, "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                     "PRAGMA synchronous=OFF; "
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, gen INTEGER, day INTEGER, pad BLOB); "
                     "CREATE INDEX t_day ON t(day)");
    }
    ~LogBrowser() { sqlite3_close(m_db); }
    LogBrowser(const LogBrowser&) = delete;
    LogBrowser& operator=(const LogBrowser&) = delete;

    // One transaction of generation `gen`: rows added, some moved to another day or dropped, rows of every size
    // (long ones spill into overflow pages), so that pages split, merge and move between commits.
    void commit(int gen) {
        const QByteArray sql = QStringLiteral("BEGIN; "
                                              "INSERT INTO t(gen, day, pad) SELECT %1, abs(random()) % 4, "
                                              "randomblob(abs(random()) % 1500) FROM (SELECT 1 UNION ALL SELECT 2 "
                                              "UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5); "
                                              "UPDATE t SET day = (day + 1) % 4, gen = %1 WHERE id % 13 = %1 % 13; "
                                              "DELETE FROM t WHERE id % 29 = %1 % 29 AND gen < %1 - 20; COMMIT")
                                   .arg(gen)
                                   .toUtf8();
        execOn(m_db, sql.constData());
    }
    void exec(const char* sql) { execOn(m_db, sql); }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// What a reading of day 1 answers: its rows' ids and generations, through the index, and the pads' lengths, so
// that a page of another moment read in between shows.
QByteArray dayAnswer(sqlite3_stmt* query, const std::function<bool()>& step) {
    QByteArray answer;
    while (step()) {
        answer += QByteArray::number(sqlite3_column_int64(query, 0)) + ':' +
                  QByteArray::number(sqlite3_column_int64(query, 1)) + ':' +
                  QByteArray::number(sqlite3_column_bytes(query, 2)) + ';';
    }
    return answer;
}

constexpr const char* DayQuery = "SELECT id, gen, pad FROM t WHERE rowid IN (SELECT rowid FROM t WHERE day = 1) "
                                 "ORDER BY rowid";

QByteArray dayAnswerOf(sqlite3* db) {
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, DayQuery, -1, &query, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    const QByteArray answer = dayAnswer(query, [&] { return sqlite3_step(query) == SQLITE_ROW; });
    sqlite3_finalize(query);
    return answer;
}

QByteArray dayAnswerOf(HistoryDatabase& db) {
    HistoryStatement query(db, DayQuery);
    QByteArray answer;
    while (query.step())
        answer += QByteArray::number(query.int64(0)) + ':' + QByteArray::number(query.int64(1)) + ':' +
                  QByteArray::number(query.utf8(2).size()) + ';';
    return answer;
}

struct Entry {
    QString name;
    QByteArray bytes;
    bool operator==(const Entry&) const = default;
};

// Every entry of a folder with its bytes.
std::vector<Entry> entriesOf(const QString& dir) {
    std::vector<Entry> entries;
    for (const QString& name :
         QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        entries.push_back({name, file.readAll()});
    }
    return entries;
}

// Whether `answer` was the day's answer of one of the committed states [first, last] .
bool answerOfOneState(const std::vector<QByteArray>& answers, const QByteArray& answer, std::size_t first,
                      std::size_t last) {
    for (std::size_t g = first; g <= last && g < answers.size(); ++g) {
        if (answers[g] == answer)
            return true;
    }
    return false;
}

// A browser whose log holds commits, whether it keeps the log's index in its own memory (exclusive locking, as a
// browser that holds its files alone does) or shares it in the shared-memory file: the file is read together with
// the log, sees every commit, and nothing beside the file is made, changed or removed, nor any lock taken that would
// keep the browser from committing meanwhile.
TEST(ReadBesideLogTest, CommitsInTheLogAreReadWithoutALockOrAFileBesideIt) {
    for (const char* lockingMode : {"EXCLUSIVE", "NORMAL"}) {
        SCOPED_TRACE(lockingMode);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("places.sqlite"));
        LogBrowser browser(file, lockingMode);
        for (int gen = 1; gen <= 40; ++gen)
            browser.commit(gen);
        ASSERT_GT(QFileInfo(file + QStringLiteral("-wal")).size(), 0);
        const QByteArray expected = dayAnswerOf(browser.handle());
        const std::vector<Entry> before = entriesOf(dir.path());

        QByteArray answer;
        EXPECT_TRUE(readBesideLog(file, nullptr, [&](HistoryDatabase& db) { answer = dayAnswerOf(db); }));
        EXPECT_EQ(answer, expected);
        EXPECT_FALSE(answer.isEmpty());
        EXPECT_EQ(entriesOf(dir.path()), before);

        // The browser commits while the reading holds the file open: the reading is not trusted then.
        EXPECT_FALSE(readBesideLog(file, nullptr, [&](HistoryDatabase& db) {
            answer = dayAnswerOf(db);
            browser.commit(41);
        }));
    }
}

// Whatever the browser does to its file and log while the file is read, the reading counts only when it could not
// have changed the answer: no commit after the reading began and no checkpoint into the file. A file that is not in
// write-ahead-log mode is not read this way at all.
TEST(ReadBesideLogTest, AReadingCountsOnlyWhenTheBrowserCommittedAndCheckpointedNothing) {
    const struct {
        const char* name;
        const char* sql; // what the browser does while the file is read; nullptr: a commit
        bool trusted;
    } cases[] = {
        {"nothing", "", true},
        {"a commit", nullptr, false},
        {"a checkpoint", "PRAGMA wal_checkpoint(PASSIVE)", false},
        {"a checkpoint that empties the log", "PRAGMA wal_checkpoint(TRUNCATE)", false},
        {"a checkpoint, then a commit that starts the log again",
         "PRAGMA wal_checkpoint(RESTART); INSERT INTO t(gen, day) VALUES(0, 1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("places.sqlite"));
        LogBrowser browser(file, "NORMAL");
        for (int gen = 1; gen <= 40; ++gen)
            browser.commit(gen);
        const QByteArray expected = dayAnswerOf(browser.handle());
        QByteArray answer;
        const bool trusted = readBesideLog(file, nullptr, [&](HistoryDatabase& db) {
            answer = dayAnswerOf(db);
            if (c.sql)
                browser.exec(c.sql);
            else
                browser.commit(41);
        });
        EXPECT_EQ(trusted, c.trusted);
        EXPECT_EQ(answer, expected);
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("History"));
    execOnFile(file, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    bool read = false;
    EXPECT_FALSE(readBesideLog(file, nullptr, [&](HistoryDatabase&) { read = true; }));
    EXPECT_FALSE(read);
}

// The browser commits and checkpoints (passively, emptying its log, starting it again) as fast as it can while the
// file is read beside its log thousands of times. Every reading that counts must give exactly the answer of one
// committed state of the time it ran, the answer a private copy of that state gives; a reading that does not count
// is thrown away. Not one may give a wrong or mixed answer.
TEST(ReadBesideLogTest, ReadingsWhileTheBrowserWritesAndCheckpointsAreExactOrThrownAway) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("places.sqlite"));
    LogBrowser browser(file, "EXCLUSIVE");
    std::vector<QByteArray> answers(1);
    for (int gen = 1; gen <= 200; ++gen)
        browser.commit(gen);
    answers[0] = dayAnswerOf(browser.handle());
    // answers[g] is the committed state g generations on: published before `published` shows g.
    std::atomic<std::size_t> published{0};
    std::atomic<bool> stop{false};
    constexpr std::size_t Generations = 3000;
    answers.resize(Generations + 1);
    std::thread writer([&] {
        for (std::size_t g = 1; g <= Generations && !stop; ++g) {
            browser.commit(int(200 + g));
            answers[g] = dayAnswerOf(browser.handle());
            published = g;
            if (g % 3 == 0)
                browser.exec("PRAGMA wal_checkpoint(PASSIVE)");
            if (g % 11 == 0)
                browser.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            if (g % 7 == 0)
                browser.exec("PRAGMA wal_checkpoint(RESTART)");
            // A moment of quiet now and then, as a browser between two pages has.
            if (g % 5 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    struct Reading {
        std::size_t first;
        std::size_t last;
        QByteArray answer;
    };
    std::vector<Reading> counted;
    int thrownAway = 0;
    int failed = 0;
    while (published < Generations && counted.size() + std::size_t(thrownAway + failed) < 1000) {
        const std::size_t first = published;
        QByteArray answer;
        bool trusted = false;
        try {
            trusted = readBesideLog(file, nullptr, [&](HistoryDatabase& db) { answer = dayAnswerOf(db); });
        } catch (const WorkError&) {
            // A page caught between two states may look damaged; such a reading is thrown away as well.
            ++failed;
            continue;
        }
        if (trusted)
            counted.push_back({first, published + 1, answer});
        else
            ++thrownAway;
    }
    stop = true;
    writer.join();

    int wrong = 0;
    for (const Reading& reading : counted) {
        if (!answerOfOneState(answers, reading.answer, reading.first, reading.last))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "of " << counted.size() << " readings that counted";
    // The race was run on both sides: readings counted, and readings were thrown away.
    EXPECT_GT(counted.size(), 50u);
    EXPECT_GT(thrownAway + failed, 0);
    std::printf("readings beside the log: %zu counted, %d thrown away, %d failed, %zu commits\n", counted.size(),
                thrownAway, failed, std::size_t(published));
}

} // namespace
