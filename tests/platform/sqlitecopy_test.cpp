#include "sqlitecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString CopyPrefix = QStringLiteral("vardune-copy-");

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder under the temporary path that outlives this object unless something removes it.
QString madeFolder(const QString& prefix) {
    QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    dir.setAutoRemove(false);
    return dir.path();
}

TEST(SqliteCopyTest, TheCopyLivesInARecognisableFolderThatGoesWithIt) {
    QTemporaryDir source;
    writeFile(source.filePath(QStringLiteral("History")), "database");
    writeFile(source.filePath(QStringLiteral("History-journal")), "journal");

    std::optional<SqliteCopy> copy(std::in_place, source.filePath(QStringLiteral("History")),
                                   QStringList{QStringLiteral("-journal"), QStringLiteral("-wal")});
    const QFileInfo folder(QFileInfo(copy->path()).path());
    EXPECT_EQ(folder.path(), QDir::tempPath());
    EXPECT_TRUE(folder.fileName().startsWith(CopyPrefix));
    EXPECT_EQ(contentOf(copy->path()), QByteArray("database"));
    EXPECT_EQ(contentOf(copy->path() + QStringLiteral("-journal")), QByteArray("journal"));

    copy.reset();
    EXPECT_FALSE(folder.exists());
}

TEST(SqliteCopyTest, RemoveLeftoversDeletesDeadCopiesAndKeepsLiveOnes) {
    QTemporaryDir source;
    writeFile(source.filePath(QStringLiteral("places.sqlite")), "database");
    writeFile(source.filePath(QStringLiteral("places.sqlite-wal")), "log");
    const SqliteCopy live(source.filePath(QStringLiteral("places.sqlite")), QStringList{QStringLiteral("-wal")});
    const QDir liveFolder(QFileInfo(live.path()).path());
    const QStringList liveFiles = liveFolder.entryList(QDir::Files | QDir::Hidden);

    // A copy whose process died: the same files as a live copy, with nobody holding them.
    const QString dead = madeFolder(CopyPrefix);
    for (const QString& name : liveFiles)
        ASSERT_TRUE(QFile::copy(liveFolder.filePath(name), dead + QLatin1Char('/') + name));
    // A process that died as soon as it had made its folder.
    const QString empty = madeFolder(CopyPrefix);
    // Not a copy folder at all.
    QTemporaryDir unrelated(QDir::tempPath() + QStringLiteral("/vardune-copies-XXXXXX"));
    writeFile(unrelated.filePath(QStringLiteral("keep")), "keep");

    SqliteCopy::removeLeftovers();

    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_EQ(contentOf(unrelated.filePath(QStringLiteral("keep"))), QByteArray("keep"));
    EXPECT_EQ(contentOf(live.path()), QByteArray("database"));
    EXPECT_EQ(contentOf(live.path() + QStringLiteral("-wal")), QByteArray("log"));
    EXPECT_EQ(liveFolder.entryList(QDir::Files | QDir::Hidden), liveFiles);
}

} // namespace
