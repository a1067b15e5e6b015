/*
 * Tests SettingsFile, which reads and writes INI-style sections and keys. A fixture points one
 * instance at qdsetup.ini inside a fresh temporary folder, and small helpers read raw bytes, stat
 * a path and list a folder. The tests cover lookups that fall back to "error", code page 936
 * values, names that match without case, and edits that keep foreign lines. They also cover batch
 * writes, whole-file replacement under concurrent readers and writers, kept permissions, links,
 * unreadable or oversized files, byte order marks and leftover cleanup. Cases that depend on
 * permissions run their SettingsFile calls through runUnprivileged after shareWithUnprivileged has
 * opened the folder to that user.
 */
#include "codepage.h"
#include "settingsfile.h"
#include "timelimit.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Change = SettingsFile::Change;

// Lowercase section name shared by most tests; since names match without case, it also reaches a
// section spelled "[Setup]" or "[SETUP]".
const QString SetupSection = QStringLiteral("setup");

// Shorthand that turns a UTF-8 literal into a QString, so non-ASCII values such as 是 can be passed
// directly.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A file that cannot be opened gives an empty array, so a missing file compares equal to an empty
// one.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The result of ::stat is ignored, so on failure the zero-initialised struct is returned and its
// inode and mode fields read as 0.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Hidden and system entries are included so that lock files, temporary files and links of any name
// show up in the comparisons.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Gives a folder its permissions back, so that the temporary folder around it can be removed.
struct RestorePermissions {
    // Folder whose owner permissions are restored when this object goes out of scope.
    QString path;
    // Runs even when an ASSERT returns from the test early, so a folder made read-only never
    // blocks the removal of the temporary folder.
    ~RestorePermissions() {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

class SettingsFileTest : public ::testing::Test {
protected:
    // Every test starts with the shared instance aimed at a path that does not exist yet.
    void SetUp() override { settings.setPath(file()); }
    QString file() const { return dir.filePath(QStringLiteral("qdsetup.ini")); }
    // Raw bytes of the settings file, or empty when it is missing; compared byte for byte, so line
    // endings and encoding matter.
    QByteArray bytes() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeBytes(const QByteArray& data) const { writeBytes(file(), data); }
    // WriteOnly truncates any existing file; ASSERT_TRUE here only returns from this helper, so a
    // failed open leaves the calling test running.
    static void writeBytes(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Created per test and removed with the fixture, together with the settings, lock and any
    // temporary files inside.
    QTemporaryDir dir;
    SettingsFile settings;
};

// A missing file reads as "error" and reading never creates it; an empty value reads as an empty
// string, while a key that only exists in another section reads as "error".
TEST_F(SettingsFileTest, MissingFileSectionOrKeyReadsErrorAndEmptyReadsEmpty) {
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("SS")), QStringLiteral("error"));
    EXPECT_FALSE(QFile::exists(file()));

    writeBytes("[setup]\r\nEmpty=\r\nSS=error\r\n[other]\r\nKey=1\r\n");
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("Empty")), QString());
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("Nope")), QStringLiteral("error"));
    EXPECT_EQ(settings.read(QStringLiteral("nosection"), QStringLiteral("Key")), QStringLiteral("error"));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("Key")), QStringLiteral("error"));
    EXPECT_EQ(settings.read(QStringLiteral("other"), QStringLiteral("Key")), QStringLiteral("1"));
}

// The first write creates the file with CRLF line ends; 是 is stored as the two code page 936 bytes
// shown, and the second write replaces that value in place.
TEST_F(SettingsFileTest, FirstWriteCreatesFileAndSectionInCodePage936) {
    settings.write(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("是"));
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nSS=\xCA\xC7\r\n"));
    settings.write(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("否"));
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nSS=\xB7\xF1\r\n"));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("SS")), QStringLiteral("否"));
}

// The first write fixes the section spelling as "[Setup]"; a later key spelled "lastnum1" replaces
// LastNum1 in place, keeping the stored key name and taking only the new value 4.
TEST_F(SettingsFileTest, NamesMatchWithoutCaseSoBothProgramsShareOneSection) {
    settings.write(QStringLiteral("Setup"), QStringLiteral("TjAuto"), QStringLiteral("是"));
    settings.write(QStringLiteral("setup"), QStringLiteral("LastNum1"), QStringLiteral("3"));
    settings.write(QStringLiteral("SETUP"), QStringLiteral("lastnum1"), QStringLiteral("4"));
    EXPECT_EQ(bytes(), QByteArray("[Setup]\r\nTjAuto=\xCA\xC7\r\nLastNum1=4\r\n"));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("tjauto")), QStringLiteral("是"));
}

// The foreign file uses LF endings, a comment line, blank lines and bytes that are not valid code
// page 936. A new key goes after the last key of its section, before the blank line, and a new
// section goes at the end, both with LF.
TEST_F(SettingsFileTest, WritesReplaceInPlaceAndKeepForeignLines) {
    const QByteArray foreign = "; a comment the user wrote\n[first]\nA=1\n\n[setup]\nSS=\xB7\xF1\nJunk=\xFF\xFE\x80\n"
                               "\n[last]\nB=2\n";
    writeBytes(foreign);
    settings.write(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("是"));
    settings.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2008-3-15"));
    settings.write(QStringLiteral("new"), QStringLiteral("K"), QStringLiteral("v"));
    // Junk keeps its three original bytes, so lines not being written are copied byte for byte
    // rather than decoded and re-encoded.
    EXPECT_EQ(bytes(),
              QByteArray("; a comment the user wrote\n[first]\nA=1\n\n[setup]\nSS=\xCA\xC7\nJunk=\xFF\xFE\x80\n"
                         "LastQdDate=2008-3-15\n\n[last]\nB=2\n[new]\nK=v\n"));
    // No temporary file is left behind, only the lock file that stays for good.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("qdsetup.ini"), QStringLiteral("qdsetup.ini.lock")}));
}

// The value is everything after the first '=', with its spaces, later '=' and ';' kept; a
// 12000-byte value comes back as exactly 10239 characters.
TEST_F(SettingsFileTest, ValuesReadWholeAndAreCutAt10239Bytes) {
    writeBytes("[setup]\r\nSiteBaseUrl= https://x.example/a=b ; c \r\nLong=" + QByteArray(12000, 'x') + "\r\n");
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("SiteBaseUrl")),
              QStringLiteral(" https://x.example/a=b ; c "));
    EXPECT_EQ(settings.read(QStringLiteral("setup"), QStringLiteral("Long")), QString(10239, QLatin1Char('x')));
}

// With no SiteBaseUrl key siteBaseUrl returns its built-in default; a stored URL ending in '/'
// comes back without that slash.
TEST_F(SettingsFileTest, SiteBaseUrlDefaultsAndDropsTrailingSlash) {
    EXPECT_EQ(siteBaseUrl(settings), QStringLiteral("http://ask.vardune.com"));
    settings.write(QStringLiteral("setup"), QStringLiteral("SiteBaseUrl"), QStringLiteral("https://q.example.org/"));
    EXPECT_EQ(siteBaseUrl(settings), QStringLiteral("https://q.example.org"));
}

// The folder is readable and searchable but writable by nobody, so the unprivileged child cannot
// create the settings file there.
TEST_F(SettingsFileTest, WriteIntoAReadOnlyFolderWithoutTheFileFails) {
    QTemporaryDir locked;
    shareWithUnprivileged(locked.path());
    QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    const int outcome = runUnprivileged([&] {
        SettingsFile s;
        s.setPath(locked.filePath(QStringLiteral("qdsetup.ini")));
        return s.write(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("是")) ? 1 : 0;
    });
    // The child returns 1 only if write reported success, so 0 means the write was refused.
    EXPECT_EQ(outcome, 0);
    EXPECT_FALSE(QFile::exists(locked.filePath(QStringLiteral("qdsetup.ini"))));
    // Write access is given back so the temporary folder can be removed.
    QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Each case starts from the given bytes, or from no file when those are empty, applies one
// writeKeys batch to "SETUP" and compares the whole result.
TEST_F(SettingsFileTest, BatchWriteSetsAppendsAndRemovesKeysInTheGivenOrder) {
    struct Case {
        const char* name;
        QByteArray before; // empty: there is no file
        std::vector<Change> changes;
        QByteArray after;
    };
    // First case: lastnum1 replaces LastNum1 in place; LastNum2 in [other] does not count, so it
    // is appended to setup after LastNum3's turn in given order; both Marker and marker lines go;
    // the absent Gone key changes nothing.
    const Case cases[] = {
        {"in place, appended in order, every line of a removed key gone, an absent key ignored",
         "[setup]\r\nLastNum1=5\r\nMarker=1\r\nOther=x\r\nmarker=dup\r\n\r\n[other]\r\nLastNum2=7\r\nMarker=2\r\n",
         {{text("lastnum1"), text("1")},
          {text("LastNum2"), text("2")},
          {text("LastNum3"), text("3")},
          {text("Marker"), std::nullopt},
          {text("Gone"), std::nullopt}},
         "[setup]\r\nLastNum1=1\r\nOther=x\r\nLastNum2=2\r\nLastNum3=3\r\n\r\n[other]\r\nLastNum2=7\r\nMarker=2\r\n"},
        {"a missing file gets the section and the keys in order",
         "",
         {{text("B"), text("2")}, {text("Marker"), std::nullopt}, {text("A"), text("是")}},
         "[SETUP]\r\nB=2\r\nA=\xCA\xC7\r\n"},
        {"a last line without a line break is removed",
         "[setup]\nA=1\nMarker=1",
         {{text("Marker"), std::nullopt}},
         "[setup]\nA=1\n"},
    };
    // The settings file is removed before each case so one case never sees another's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file());
        if (!c.before.isEmpty())
            writeBytes(c.before);
        EXPECT_TRUE(settings.writeKeys(QStringLiteral("SETUP"), c.changes));
        EXPECT_EQ(bytes(), c.after);
        // Whatever the case, no Marker key remains readable afterwards.
        EXPECT_EQ(settings.read(SetupSection, QStringLiteral("Marker")), QStringLiteral("error"));
    }
}

// A writer thread with its own instance sets A and B to the same number 200 times while this
// thread reads raw bytes nonstop. Any read that is not the exact two-key file with equal numbers
// counts as torn; an empty read from a briefly missing file counts too.
TEST_F(SettingsFileTest, ReadersSeeABatchWholeOrNotAtAll) {
    ASSERT_TRUE(settings.writeKeys(SetupSection, {{text("A"), text("0")}, {text("B"), text("0")}}));
    constexpr int batches = 200;
    std::atomic<bool> done = false;
    int failed = 0;
    std::thread writer([&] {
        SettingsFile own;
        own.setPath(file());
        for (int i = 1; i <= batches; ++i) {
            if (!own.writeKeys(SetupSection, {{text("A"), QString::number(i)}, {text("B"), QString::number(i)}}))
                ++failed;
        }
        done = true;
    });
    // Anchored on both ends and with CRLF, matching the file writeKeys created before the writer
    // thread started.
    const QRegularExpression whole(QStringLiteral("^\\[setup\\]\r\nA=(\\d+)\r\nB=(\\d+)\r\n$"));
    int torn = 0;
    QString example;
    while (!done) {
        const QString seen = QString::fromLatin1(bytes());
        const QRegularExpressionMatch match = whole.match(seen);
        // A match with different numbers would mean a reader saw A from one batch and B from
        // another.
        if (!match.hasMatch() || match.captured(1) != match.captured(2)) {
            ++torn;
            example = seen;
        }
    }
    writer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0) << example.toStdString();
    // After the writer finishes, the file holds the last batch, 200 for both keys.
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nA=200\r\nB=200\r\n"));
}

// Two threads, each with its own instance, write 500 times to their own keys. Key k gets value k
// first and then k+250, for example First7 gets 7 and later 257, so a lost update shows as an
// older value or "error".
TEST_F(SettingsFileTest, TwoWritersAtOnceLoseNoKey) {
    constexpr int writes = 500;
    constexpr int keys = 250; // every key is written twice, first appended, then replaced
    std::atomic<int> failed = 0;
    const auto hammer = [&](const QString& prefix) {
        SettingsFile own;
        own.setPath(file());
        for (int i = 0; i < writes; ++i) {
            if (!own.write(SetupSection, prefix + QString::number(i % keys), QString::number(i)))
                ++failed;
        }
    };
    std::thread first(hammer, text("First"));
    std::thread second(hammer, text("Second"));
    first.join();
    second.join();

    EXPECT_EQ(failed, 0);
    QStringList wrong;
    for (const QString& prefix : {text("First"), text("Second")}) {
        for (int k = 0; k < keys; ++k) {
            const QString value = settings.read(SetupSection, prefix + QString::number(k));
            if (value != QString::number(k + keys))
                wrong << prefix + QString::number(k) + QLatin1Char('=') + value;
        }
    }
    EXPECT_EQ(wrong, QStringList());
}

// The file is set to mode 0604 before the write, and replacing it must keep that mode.
TEST_F(SettingsFileTest, TheReplacingFileKeepsTheOldPermissions) {
    writeBytes("[setup]\r\nSS=1\r\n");
    ASSERT_TRUE(
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const ino_t inode = statOf(file()).st_ino;
    EXPECT_TRUE(settings.write(SetupSection, text("SS"), text("2")));
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nSS=2\r\n"));
    // A different inode shows the file was replaced by a new one rather than rewritten in place.
    EXPECT_NE(statOf(file()).st_ino, inode);
    // The 07777 mask drops the file-type bits and keeps only the permission bits.
    EXPECT_EQ(statOf(file()).st_mode & 07777, 0604u);
}

// Permissions are tried by an unprivileged child process, since root ignores them.
TEST_F(SettingsFileTest, InAReadOnlyFolderTheWritableFileIsRewrittenInPlace) {
    // Runs once without and once with a lock file already in the folder, since the folder becomes
    // read-only and no new lock file can be made.
    for (const bool lockFileThere : {false, true}) {
        SCOPED_TRACE(lockFileThere ? "lock file there" : "no lock file");
        const QString folder = dir.filePath(lockFileThere ? QStringLiteral("locked") : QStringLiteral("bare"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/qdsetup.ini");
        writeBytes(path, "[setup]\r\nSS=1\r\nMarker=a long value that goes away\r\n");
        if (lockFileThere)
            writeBytes(path + QStringLiteral(".lock"), QByteArray());
        // Called after the files are written so the unprivileged user can reach them.
        shareWithUnprivileged(dir.path());
        // Captured before the folder is made read-only, so the comparison after the write shows
        // that no lock or temporary file was created.
        const QStringList entries = entriesOf(folder);
        const ino_t inode = statOf(path).st_ino;
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadOther | QFileDevice::ExeOther));
        const RestorePermissions restore{folder};

        // The child returns 1, 2 or 3 to tell which step failed, and 0 when all succeed.
        const int outcome = runUnprivileged([&] {
            SettingsFile s;
            s.setPath(path);
            if (!s.write(SetupSection, text("SS"), text("2")))
                return 1;
            if (!s.writeKeys(SetupSection, {{text("LastNum1"), text("7")}, {text("Marker"), std::nullopt}}))
                return 2;
            return s.read(SetupSection, text("LastNum1")) == text("7") ? 0 : 3;
        });
        EXPECT_EQ(outcome, 0);
        // The Marker line is longer than what replaces it, so this exact content also shows the
        // file was truncated to its new length.
        EXPECT_EQ(contentOf(path), QByteArray("[setup]\r\nSS=2\r\nLastNum1=7\r\n"));
        // The same inode proves the rewrite happened in place, as the read-only folder allows no
        // rename.
        EXPECT_EQ(statOf(path).st_ino, inode);
        EXPECT_EQ(entriesOf(folder), entries);
    }
}

// The file is read-only for everyone, so the unprivileged child can neither rewrite it nor, by the
// test's name, replace it with a new one.
TEST_F(SettingsFileTest, AReadOnlyFileIsNeverReplaced) {
    const QByteArray before = "[setup]\r\nSS=1\r\n";
    writeBytes(before);
    shareWithUnprivileged(dir.path());
    ASSERT_TRUE(
        QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    const int outcome = runUnprivileged([&] {
        SettingsFile s;
        s.setPath(file());
        // Either call returning true makes the child report failure with 1 or 2.
        if (s.write(SetupSection, text("SS"), text("2")))
            return 1;
        if (s.writeKeys(SetupSection, {{text("New"), text("1")}, {text("SS"), std::nullopt}}))
            return 2;
        return 0;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(statOf(file()).st_mode & 07777, 0444u);
    // Only the settings and lock files remain, so the refused writes left no temporary file, and
    // the mode check above shows the file kept 0444.
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{text("qdsetup.ini"), text("qdsetup.ini.lock")}));
}

// Someone who could put a link into the data folder would choose what a write overwrites: no write goes through one.
TEST_F(SettingsFileTest, NoWriteFollowsALinkPlantedInTheFolder) {
    const QByteArray victimBytes = "[setup]\r\nSS=1\r\n";
    const struct {
        const char* name;
        // The three cases cover a settings link in a writable folder, a settings link in a
        // read-only folder, and a dangling lock-file link.
        bool settingsIsLink; // else the lock file is the link, to a file that does not exist yet
        bool readOnlyFolder; // a folder the writer cannot change: the write is tried in place
        bool written;
    } cases[] = {
        {"settings file replaced, not followed", true, false, true},
        {"settings file not rewritten in place through the link", true, true, false},
        // Without a lock of its own and with no file to lock instead, the write is refused.
        {"lock file not made through the link", false, false, false},
    };
    // Each case gets its own root, with the link target placed outside the data folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("data"));
        const QString victim = root.filePath(QStringLiteral("elsewhere/victim"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(victim).path()));
        const QString path = folder + QStringLiteral("/qdsetup.ini");
        if (c.settingsIsLink) {
            writeBytes(victim, victimBytes);
            ASSERT_TRUE(QFile::link(victim, path));
            // An ordinary lock file is provided here so that only the settings-file link is being
            // tested.
            writeBytes(path + QStringLiteral(".lock"), QByteArray());
        } else {
            ASSERT_TRUE(QFile::link(victim, path + QStringLiteral(".lock")));
        }
        shareWithUnprivileged(root.path());
        if (c.readOnlyFolder) {
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                          QFileDevice::ReadOther | QFileDevice::ExeOther));
        }
        const RestorePermissions restore{folder};

        const int outcome = runUnprivileged([&] {
            SettingsFile s;
            s.setPath(path);
            return s.write(SetupSection, text("SS"), text("2")) ? 1 : 0;
        });
        // The child returns 1 when the write was stored, so this checks stored against the
        // expected outcome.
        EXPECT_EQ(outcome, c.written ? 1 : 0);
        if (c.settingsIsLink) {
            EXPECT_EQ(contentOf(victim), victimBytes);
            // A write that went through must have replaced the link itself; a refused one leaves
            // the link in place.
            EXPECT_EQ(QFileInfo(path).isSymLink(), !c.written);
        } else {
            // The dangling lock link must not have created its target.
            EXPECT_FALSE(QFile::exists(victim));
        }
        if (c.written) {
            EXPECT_EQ(contentOf(path), QByteArray("[setup]\r\nSS=2\r\n"));
        }
    }
}

// In both cases the byte order mark stays at the start of the file. A section right after it is
// still found and edited with its LF endings; a file holding only the mark gets a new CRLF section
// after it.
TEST_F(SettingsFileTest, ByteOrderMarkDoesNotHideTheFirstSectionAndStays) {
    const struct {
        const char* name;
        QByteArray before;
        const char* readBefore;
        QByteArray after;
    } cases[] = {
        {"section after the mark", "\xEF\xBB\xBF[Setup]\nSS=1\n", "1", "\xEF\xBB\xBF[Setup]\nSS=2\nK=v\n"},
        {"only the mark", "\xEF\xBB\xBF", "error", "\xEF\xBB\xBF[setup]\r\nSS=2\r\nK=v\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(c.before);
        EXPECT_EQ(settings.read(SetupSection, text("SS")), text(c.readBefore));
        EXPECT_TRUE(settings.write(SetupSection, text("SS"), text("2")));
        EXPECT_TRUE(settings.write(SetupSection, text("K"), text("v")));
        EXPECT_EQ(bytes(), c.after);
    }
}

// Only names ending in ".tmp-" plus exactly twelve lowercase hex digits count as leftovers.
// Shorter, longer or uppercase suffixes, other prefixes, and a folder with a matching name are
// kept, as is the settings file.
TEST_F(SettingsFileTest, RemoveLeftoversDeletesOnlyThisFilesTemporaryFiles) {
    writeBytes("[setup]\r\nSS=1\r\n");
    const QStringList leftovers{text("qdsetup.ini.tmp-0123456789ab"), text("qdsetup.ini.tmp-ffffffffffff")};
    const QStringList others{text("qdsetup.ini.tmp-0123"),          text("qdsetup.ini.tmp-0123456789abc"),
                             text("qdsetup.ini.tmp-0123456789AB"),  text("other.ini.tmp-0123456789ab"),
                             text("xqdsetup.ini.tmp-0123456789ab"), text("qdsetup.ini.bak")};
    for (const QString& name : leftovers + others)
        writeBytes(dir.filePath(name), "[setup]\r\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir(text("qdsetup.ini.tmp-aaaaaaaaaaaa")));
    QStringList kept =
        others + QStringList{text("qdsetup.ini"), text("qdsetup.ini.lock"), text("qdsetup.ini.tmp-aaaaaaaaaaaa")};
    kept.sort();

    settings.removeLeftovers();
    EXPECT_EQ(entriesOf(dir.path()), kept);
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nSS=1\r\n"));
}

// The test holds an exclusive flock on the lock file. The writer must give up and return false,
// the reader still sees the old value, and the sweeper leaves the leftover alone.
TEST_F(SettingsFileTest, ALockNeverLetGoFailsWritesButNotReads) {
    const QByteArray before = "[setup]\r\nSS=1\r\n";
    writeBytes(before);
    const QString leftover = file() + text(".tmp-0123456789ab");
    writeBytes(leftover, QByteArray());
    // flock locks belong to each open file description, so a SettingsFile opening the lock file
    // itself conflicts with this descriptor even inside the same process.
    const int held = ::open(QFile::encodeName(file() + text(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Each waits on its own thread, so the test waits for the lock only once.
    bool stored = true;
    QString read;
    std::thread writer([&] {
        SettingsFile s;
        s.setPath(file());
        stored = s.write(SetupSection, text("SS"), text("2"));
    });
    std::thread reader([&] {
        SettingsFile s;
        s.setPath(file());
        read = s.read(SetupSection, text("SS"));
    });
    std::thread sweeper([&] {
        SettingsFile s;
        s.setPath(file());
        s.removeLeftovers();
    });
    writer.join();
    reader.join();
    sweeper.join();
    ::close(held);

    EXPECT_FALSE(stored);
    EXPECT_EQ(read, text("1"));
    EXPECT_EQ(bytes(), before);
    // Under somebody else's lock it may be a writer's file about to be renamed.
    EXPECT_TRUE(QFile::exists(leftover));
    // Once the held lock is released, writes succeed again.
    EXPECT_TRUE(settings.write(SetupSection, text("SS"), text("2")));
}

// A settings file that a program cannot read safely (one that would hold the reading for ever, or never end, or
// fill the memory) reads as the defaults and takes no write, as an unreadable one does; the largest file read is
// 1 MiB. Each case runs in a child process that is killed after a few seconds and whose address space may grow by
// a bounded amount only, so neither a hang nor an endless reading can outlast the test.
TEST_F(SettingsFileTest, ASettingsFileThatCannotBeReadSafelyGivesTheDefaultsAndTakesNoWrite) {
    // The largest file size that is still read, 1 MiB.
    constexpr qint64 limit = 1024 * 1024;
    // A settings file of exactly `size` bytes with SS=1 at its start.
    const auto sized = [](qint64 size) {
        // The header "[setup]\r\nSS=1\r\n;" is 16 bytes, so the filler makes the rest of the file
        // one comment line and the total exactly size bytes.
        QByteArray bytes = "[setup]\r\nSS=1\r\n;";
        bytes += QByteArray(size - bytes.size(), 'x');
        return bytes;
    };
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* read;
        bool written;
    } cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "error", false},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }, "error", false},
        {"one byte larger than the largest read", [&](const QString& path) { writeBytes(path, sized(limit + 1)); },
         "error", false},
        {"as large as the largest read", [&](const QString& path) { writeBytes(path, sized(limit)); }, "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("qdsetup.ini"));
        c.make(path);
        const QFileInfo before(path);

        // 1: not the value the file should give; 2: a write was stored or refused against the case.
        const std::optional<int> outcome = resultWithin(std::chrono::seconds(5), 256 * 1024 * 1024, [&] {
            SettingsFile s;
            s.setPath(path);
            if (s.read(SetupSection, text("SS")) != text(c.read))
                return 1;
            return s.write(SetupSection, text("SS"), text("2")) == c.written ? 0 : 2;
        });
        EXPECT_EQ(outcome, std::optional<int>(0));
        // Only refused cases are checked for being left untouched; an accepted write may change
        // the file.
        if (!c.written) {
            // The file is left as it was: still a FIFO, still the link, still the same length.
            const QFileInfo after(path);
            EXPECT_EQ(after.isSymLink(), before.isSymLink());
            EXPECT_EQ(after.isFile(), before.isFile());
            EXPECT_EQ(after.size(), before.size());
        }
    }
}

// Two characters become four code page 936 bytes and decode back. The invalid byte 0xFF becomes
// U+FFFD while its neighbours survive.
TEST(CodePage936, RoundTripsChineseAndReplacesInvalidBytes) {
    EXPECT_EQ(toCodePage936(QStringLiteral("是否")), QByteArray("\xCA\xC7\xB7\xF1"));
    EXPECT_EQ(fromCodePage936(QByteArray("\xCA\xC7")), QStringLiteral("是"));
    // The literal is split so that "b" is not taken as part of the \xFF hex escape.
    EXPECT_EQ(fromCodePage936(QByteArray("a\xFF"
                                         "b")),
              QStringLiteral("a\uFFFDb"));
}

} // namespace
