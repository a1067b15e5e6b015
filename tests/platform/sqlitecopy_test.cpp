#include "browserhistory.h"
#include "historyfiles.h"
#include "owntemporarypath.h"
#include "sqlitecopy.h"
#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Makes the file `length` bytes long by a hole at its end; false when the file system makes no holes.
bool extendByAHole(const QString& path, qint64 length) {
    if (!QFile::resize(path, length))
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && qint64(info.st_blocks) * 512 < length / 2;
}

// A file of `length` bytes of which the first `written` are on disk, and the rest a hole; false when the file system
// makes no holes.
bool makeFile(const QString& path, qint64 length, qint64 written) {
    std::mt19937 random(1);
    QByteArray bytes(written, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random());
    writeFile(path, bytes);
    return written == length || extendByAHole(path, length);
}

// The detail of the WorkError that `action` throws; empty when it throws none.
QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const WorkError& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

bool isEmptyFolder(const QString& path) {
    return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Counts the copy folders made in a folder from its making on, as the kernel tells.
class CopyFolderCount {
public:
    explicit CopyFolderCount(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_ONLYDIR), 0);
    }
    ~CopyFolderCount() { ::close(m_fd); }
    CopyFolderCount(const CopyFolderCount&) = delete;
    CopyFolderCount& operator=(const CopyFolderCount&) = delete;

    int made() {
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, events, sizeof events);
            if (got <= 0)
                return m_made;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if ((event->mask & IN_ISDIR) && event->len > 0 &&
                    QString::fromUtf8(event->name).startsWith(QStringLiteral("vardune-copy-")))
                    ++m_made;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_made = 0;
};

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

// Copies go to the user's runtime folder, a file system in memory on a desktop session, when it is a folder of this
// user's alone; otherwise, and when it has no room for the copy, to the temporary path. Leftovers go from both.
TEST(SqliteCopyTest, CopiesGoToTheRuntimeFolderWhenItIsTheUsersAlone) {
    QTemporaryDir source;
    const QString file = source.filePath(QStringLiteral("places.sqlite"));
    writeFile(file, "database");
    writeFile(file + QStringLiteral("-wal"), "log");
    const struct {
        const char* name;
        const char* runtime; // the runtime folder inside the test's folder; nullptr: none named
        QFileDevice::Permissions permissions;
        bool runtimeFull;
        bool inRuntime;
    } cases[] = {
        {"a runtime folder of the user's alone", "run",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner, false, true},
        {"no runtime folder named", nullptr, {}, false, false},
        {"a runtime folder that others may enter", "run",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
             QFileDevice::ExeOther,
         false, false},
        {"a runtime folder that does not exist", "missing", {}, false, false},
        {"a runtime folder without room", "run",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temporary;
        QTemporaryDir runtimeParent;
        const OwnTemporaryPath redirected(temporary.path());
        const QString runtime = c.runtime ? runtimeParent.filePath(QLatin1String(c.runtime)) : QString();
        if (c.runtime && c.permissions) {
            ASSERT_TRUE(QDir().mkpath(runtime));
            ASSERT_TRUE(QFile::setPermissions(runtime, c.permissions));
        }
        if (c.runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        else
            qunsetenv("XDG_RUNTIME_DIR");

        const SqliteCopy copy(file, {QStringLiteral("-wal")}, nullptr, [&](const QString& folder) {
            return std::optional<qint64>(c.runtimeFull && folder.startsWith(runtimeParent.path()) ? 0
                                                                                                  : qint64(1) << 40);
        });
        const QString place = QFileInfo(QFileInfo(copy.path()).path()).path();
        EXPECT_EQ(place, c.inRuntime ? QDir(runtime).canonicalPath() : QDir(temporary.path()).canonicalPath());
        EXPECT_EQ(contentOf(copy.path() + QStringLiteral("-wal")), QByteArray("log"));
        // Nothing is left of the attempt in a place without room.
        if (c.runtimeFull) {
            EXPECT_TRUE(isEmptyFolder(runtime));
        }
    }

    QTemporaryDir temporary;
    QTemporaryDir runtime;
    const OwnTemporaryPath redirected(temporary.path());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString deadInRuntime = runtime.filePath(CopyPrefix + QStringLiteral("dead01"));
    const QString deadInTemporary = temporary.filePath(CopyPrefix + QStringLiteral("dead02"));
    ASSERT_TRUE(QDir().mkpath(deadInRuntime));
    ASSERT_TRUE(QDir().mkpath(deadInTemporary));
    SqliteCopy::removeLeftovers();
    EXPECT_FALSE(QFileInfo::exists(deadInRuntime));
    EXPECT_FALSE(QFileInfo::exists(deadInTemporary));
}

// A file whose blocks on disk hold far less than its length is no database a browser wrote, and its copy would fill
// the temporary folder with zeros: it is not copied. Small files, and files mostly on disk, are.
TEST(SqliteCopyTest, OnlyFilesMostlyOnDiskAreCopied) {
    constexpr qint64 MiB = 1024 * 1024;
    const struct {
        const char* name;
        const char* hollowSuffix; // the file made mostly a hole: "" the database itself
        qint64 length;
        qint64 written;
        bool copied;
    } cases[] = {
        {"a database of 256 MiB with 64 KiB on disk", "", 256 * MiB, 64 * 1024, false},
        {"a journal of 256 MiB with 64 KiB on disk", "-journal", 256 * MiB, 64 * 1024, false},
        {"a small database with a hole", "", 8 * MiB, 64 * 1024, true},
        {"a database of 20 MiB all on disk", "", 20 * MiB, 20 * MiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir source;
        QTemporaryDir temporary;
        const OwnTemporaryPath redirected(temporary.path());
        const QString file = source.filePath(QStringLiteral("History"));
        writeFile(file, "database");
        writeFile(file + QStringLiteral("-journal"), "journal");
        if (!makeFile(file + QLatin1String(c.hollowSuffix), c.length, c.written))
            GTEST_SKIP() << "the file system of the temporary folder makes no holes";

        std::optional<SqliteCopy> copy;
        const QString failure = failureOf([&] { copy.emplace(file, QStringList{QStringLiteral("-journal")}); });
        if (c.copied) {
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(copy ? QFileInfo(copy->path() + QLatin1String(c.hollowSuffix)).size() : -1, c.length);
        } else {
            EXPECT_TRUE(failure.contains(QStringLiteral("of it is on disk"))) << failure.toStdString();
            EXPECT_TRUE(failure.contains(file + QLatin1String(c.hollowSuffix))) << failure.toStdString();
        }
        copy.reset();
        EXPECT_TRUE(isEmptyFolder(temporary.path()));
    }
}

// The copy is made only where the file system of its folder has room for the database and its journal, and some to
// spare; where the room cannot be told, it is tried.
TEST(SqliteCopyTest, ACopyIsMadeOnlyWhereThereIsRoomForIt) {
    QTemporaryDir source;
    const QString file = source.filePath(QStringLiteral("History"));
    writeFile(file, QByteArray(1024 * 1024, 'd'));
    writeFile(file + QStringLiteral("-journal"), QByteArray(64 * 1024, 'j'));
    const qint64 filesSize = 1024 * 1024 + 64 * 1024;
    const struct {
        const char* name;
        std::optional<qint64> free;
        bool copied;
    } cases[] = {
        {"a full file system", 0, false},
        {"room for the files and nothing more", filesSize, false},
        {"a gigabyte free", qint64(1) << 30, true},
        {"room unknown", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temporary;
        const OwnTemporaryPath redirected(temporary.path());
        QString asked;
        std::optional<SqliteCopy> copy;
        const QString failure = failureOf([&] {
            copy.emplace(file, QStringList{QStringLiteral("-journal"), QStringLiteral("-wal")}, nullptr,
                         [&](const QString& folder) {
                             asked = folder;
                             return c.free;
                         });
        });
        // The file system asked about is that of the copy's own folder.
        EXPECT_EQ(QFileInfo(asked).path(), QDir(temporary.path()).canonicalPath());
        EXPECT_EQ(copy.has_value(), c.copied) << failure.toStdString();
        if (!c.copied) {
            EXPECT_TRUE(failure.contains(QStringLiteral("free"))) << failure.toStdString();
        }
        copy.reset();
        EXPECT_TRUE(isEmptyFolder(temporary.path()));
    }
}

// A history that cannot be read in place and is mostly holes is not copied: its profile is passed over with the
// reason, and the other profiles are read.
TEST(SqliteCopyTest, AMostlyHollowHistoryIsPassedOverWithTheReason) {
    QTemporaryDir profiles;
    QTemporaryDir temporary;
    const OwnTemporaryPath redirected(temporary.path());
    using Family = BrowserProfile::Family;
    const BrowserProfile good{Family::Chromium, profiles.filePath(QStringLiteral("good")),
                              profiles.filePath(QStringLiteral("good/History")), QString(), false};
    const BrowserProfile hollow{Family::Chromium, profiles.filePath(QStringLiteral("hollow")),
                                profiles.filePath(QStringLiteral("hollow/History")), QString(), false};
    ASSERT_TRUE(QDir().mkpath(good.profileDir));
    ASSERT_TRUE(QDir().mkpath(hollow.profileDir));
    historyfiles::writeChromiumHistory(good.historyFile, {QStringLiteral("http://ask.vardune.com/z/good")});
    // A running browser's file, whose journal holds pages: only a copy could be read.
    const historyfiles::ChromiumMidTransaction browser(hollow.historyFile,
                                                       {QStringLiteral("http://ask.vardune.com/z/hollow")});
    if (!extendByAHole(hollow.historyFile, 256 * 1024 * 1024))
        GTEST_SKIP() << "the file system of the profiles makes no holes";

    BrowserHistory history({hollow, good});
    QStringList urls;
    history.enumerate(QString(), 0, [&](HistoryRecord&& record) { urls << record.url.value_or(QString()); });
    EXPECT_EQ(urls, QStringList{QStringLiteral("http://ask.vardune.com/z/good")});
    const QStringList skipped = history.skippedProfiles();
    EXPECT_EQ(skipped.size(), 1);
    const QString reason = skipped.value(0);
    EXPECT_TRUE(reason.startsWith(hollow.profileDir + QStringLiteral(": "))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("of it is on disk"))) << reason.toStdString();
    EXPECT_TRUE(isEmptyFolder(temporary.path()));
}

// One history file that two profiles lead to is one history: a tally reads it once, and copies it once when it
// cannot be read in place.
TEST(SqliteCopyTest, AHistoryFileThatTwoProfilesLeadToIsCopiedOnce) {
    using Family = BrowserProfile::Family;
    const struct {
        const char* name;
        bool link; // else the same folder is named twice
    } cases[] = {
        {"the same folder named twice", false},
        {"a link to the other profile's file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir profiles;
        QTemporaryDir temporary;
        const OwnTemporaryPath redirected(temporary.path());
        const BrowserProfile first{Family::Chromium, profiles.filePath(QStringLiteral("first")),
                                   profiles.filePath(QStringLiteral("first/History")), QString(), false};
        BrowserProfile second = first;
        if (c.link) {
            second.profileDir = profiles.filePath(QStringLiteral("second"));
            second.historyFile = second.profileDir + QStringLiteral("/History");
            ASSERT_TRUE(QDir().mkpath(second.profileDir));
            ASSERT_TRUE(QFile::link(first.historyFile, second.historyFile));
        }
        ASSERT_TRUE(QDir().mkpath(first.profileDir));
        const QStringList pages{QStringLiteral("http://ask.vardune.com/z/1"),
                                QStringLiteral("http://ask.vardune.com/z/2")};
        const historyfiles::ChromiumMidTransaction browser(first.historyFile, pages);

        CopyFolderCount copies(temporary.path());
        BrowserHistory history({first, second});
        QStringList urls;
        history.enumerate(QString(), 0, [&](HistoryRecord&& record) { urls << record.url.value_or(QString()); });
        EXPECT_EQ(urls, pages);
        EXPECT_EQ(history.skippedProfiles(), QStringList());
        EXPECT_EQ(copies.made(), 1);
    }
}

} // namespace
