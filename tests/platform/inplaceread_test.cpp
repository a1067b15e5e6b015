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
#include <functional>
#include <sys/stat.h>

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
