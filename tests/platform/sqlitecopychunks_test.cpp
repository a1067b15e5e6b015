/*
 * Checks SqliteCopy on files larger than one chunk. The copy must hold the database and each
 * listed suffix file byte for byte, leave out files whose suffixes are not listed, and be writable
 * by its owner but unreadable by group and others, even when the source is read-only. A copy
 * started with its cancel flag already set must throw a Cancelled WorkError and leave the
 * temporary path empty.
 */
#include "owntemporarypath.h"
#include "sqlitecopy.h"
#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

// The fixed seed makes the bytes the same on every run; each draw contributes its low byte.
QByteArray randomBytes(qint64 size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A short write fails the test here rather than leaving a shorter source file to compare
    // against.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SqliteCopyChunksTest, FilesOfManyChunksAreCopiedWholeAndWritable) {
    QTemporaryDir source;
    const QString file = source.filePath(QStringLiteral("History"));
    // Sizes a chunk boundary falls inside of, on, and just past.
    const QByteArray database = randomBytes(3 * 1024 * 1024 + 12345, 1);
    const QByteArray journal = randomBytes(1024 * 1024 + 1, 2);
    writeFile(file, database);
    writeFile(file + QStringLiteral("-journal"), journal);
    // The -wal file exists but is not among the listed suffixes, so the check below expects no
    // copy of it.
    writeFile(file + QStringLiteral("-wal"), randomBytes(2 * 1024 * 1024, 3));
    // The browser's files may be read-only; SQLite must still roll back into the copy.
    for (const QString& path : {file, file + QStringLiteral("-journal")})
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));

    const SqliteCopy copy(file, {QStringLiteral("-journal")});
    EXPECT_EQ(contentOf(copy.path()), database);
    EXPECT_EQ(contentOf(copy.path() + QStringLiteral("-journal")), journal);
    EXPECT_FALSE(QFileInfo::exists(copy.path() + QStringLiteral("-wal")));
    // Writable by its owner alone: a copy of someone's history is nobody else's to read.
    for (const QString& path : {copy.path(), copy.path() + QStringLiteral("-journal")}) {
        const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
        EXPECT_TRUE(permissions.testFlag(QFileDevice::WriteOwner)) << path.toStdString();
        EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) << path.toStdString();
    }
}

TEST(SqliteCopyChunksTest, ACalledOffCopyStopsAndLeavesNoFolder) {
    QTemporaryDir source;
    const QString file = source.filePath(QStringLiteral("places.sqlite"));
    writeFile(file, randomBytes(2 * 1024 * 1024, 4));
    writeFile(file + QStringLiteral("-wal"), randomBytes(1024, 5));
    QTemporaryDir temporary;
    // The copy's folder is made here, so the emptiness checks below only need to look at this one
    // folder.
    const OwnTemporaryPath redirected(temporary.path());

    // The copy reads this flag; while it is false, the copy runs to the end.
    std::atomic<bool> cancel{false};
    {
        // Not called off: the copy lives in the temporary path while it lives.
        const SqliteCopy copy(file, {QStringLiteral("-wal")}, &cancel);
        EXPECT_EQ(QFileInfo(QFileInfo(copy.path()).path()).path(), QDir(temporary.path()).canonicalPath());
    }
    // The copy's destructor at the end of the scope has removed its folder.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    cancel = true;
    // The value stays 0 if no WorkError is thrown, so a copy that ignores the flag fails the check
    // below.
    std::int32_t error = 0;
    try {
        const SqliteCopy copy(file, {QStringLiteral("-wal")}, &cancel);
    } catch (const WorkError& e) {
        error = e.number();
    }
    EXPECT_EQ(error, ErrorNumber::Cancelled);
    // The stopped attempt leaves neither a folder nor partial files.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

} // namespace
