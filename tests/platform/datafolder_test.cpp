#include "datafolder.h"
#include "lockfileinstance.h"
#include "privatefiles.h"
#include "scripteddialogs.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QProcessEnvironment environment(const std::vector<std::pair<QString, QString>>& values) {
    QProcessEnvironment env;
    for (const auto& [name, value] : values)
        env.insert(name, value);
    return env;
}

// Runs each step in a process of its own, all let go at the same moment; returns their exit codes in order.
std::vector<int> runAtOnce(const std::vector<std::function<int()>>& steps) {
    int gate[2];
    if (::pipe(gate) != 0)
        return {};
    std::vector<pid_t> children;
    for (const auto& step : steps) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            // The gate opens for every child at once when the parent closes its end.
            while (::read(gate[0], &byte, 1) > 0) {
            }
            ::_exit(step());
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> codes;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

// A program laid out as installed: root/bin/pennalux and its data in root/share/vardune.
struct Install {
    QTemporaryDir root;
    Install() {
        writeFile(program(), "program");
        QDir().mkpath(share());
    }
    QString path(const QString& name) const { return root.filePath(name); }
    QString program() const { return path(QStringLiteral("bin/pennalux")); }
    QString share() const { return path(QStringLiteral("share/vardune")); }
    void putTemplate(const QByteArray& bytes) const { writeFile(share() + QStringLiteral("/WorkDB-empty.asa"), bytes); }
    // The data folder named by VARDUNE_HOME.
    DataFolder named(const QString& folder) const {
        return DataFolder(program(), environment({{DataFolder::HomeVariable, folder}}));
    }
};

const QByteArray Template = QByteArrayLiteral("the empty work database");

TEST(DataFolderTest, NamedFolderThenPortableCopyThenTheUsersDataFolder) {
    const struct {
        const char* name;
        const char* vardune;  // VARDUNE_HOME
        bool portable;        // a WorkDB.asa beside the program
        const char* dataHome; // XDG_DATA_HOME; nullptr: not set
        const char* expected; // "@" stands for the install's root, "." for the working folder
        DataFolder::Source source;
    } cases[] = {
        {"named first", "@/named", true, "@/xdg", "@/named", DataFolder::Source::Named},
        {"named relative to the working folder", "named", false, nullptr, "./named", DataFolder::Source::Named},
        {"portable copy when none is named", "", true, "@/xdg", "@/bin", DataFolder::Source::Portable},
        {"user's data folder", "", false, "@/xdg", "@/xdg/vardune", DataFolder::Source::UserData},
        {"relative data home passed over", "", false, "xdg", "@/home/.local/share/vardune",
         DataFolder::Source::UserData},
        {"default data home", "", false, nullptr, "@/home/.local/share/vardune", DataFolder::Source::UserData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        const auto expand = [&](const char* text) {
            QString value = QString::fromUtf8(text);
            if (value.startsWith(QLatin1Char('@')))
                return install.root.path() + value.mid(1);
            if (value.startsWith(QLatin1String("./")))
                return QDir::currentPath() + value.mid(1);
            return value;
        };
        if (c.portable)
            writeFile(install.path(QStringLiteral("bin/WorkDB.asa")), "counts");
        QProcessEnvironment env = environment({{DataFolder::HomeVariable, expand(c.vardune)},
                                               {QStringLiteral("HOME"), install.path(QStringLiteral("home"))}});
        if (c.dataHome)
            env.insert(QStringLiteral("XDG_DATA_HOME"), expand(c.dataHome));

        const DataFolder folder(install.program(), env);
        EXPECT_EQ(folder.directory(), expand(c.expected));
        EXPECT_EQ(folder.source(), c.source);
        EXPECT_EQ(folder.filePath(), install.program());
        EXPECT_EQ(folder.templatePath(), install.share() + QStringLiteral("/WorkDB-empty.asa"));
        // Finding the folder makes nothing.
        if (c.source != DataFolder::Source::Portable) {
            EXPECT_FALSE(QFileInfo::exists(folder.directory()));
        }
    }
}

TEST(DataFolderTest, FirstStartMakesAPrivateFolderWithACopyOfTheTemplate) {
    Install install;
    install.putTemplate(Template);
    const QString home = install.path(QStringLiteral("home"));
    const DataFolder folder(install.program(), environment({{QStringLiteral("HOME"), home}}));

    EXPECT_EQ(folder.prepare(), std::nullopt);
    const QString db = folder.directory() + QStringLiteral("/WorkDB.asa");
    EXPECT_EQ(contentOf(db), Template);
    EXPECT_EQ(modeOf(db), 0600u);
    // The folder and the parents made for it are the user's alone.
    for (const QString& made : {folder.directory(), home + QStringLiteral("/.local/share"), home})
        EXPECT_EQ(modeOf(made), 0700u) << made.toStdString();
    EXPECT_EQ(entriesOf(folder.directory()), QStringList{QStringLiteral("WorkDB.asa")});

    // The counts a user has are never replaced, not even by a newer template.
    writeFile(db, "the user's counts");
    install.putTemplate("a newer empty database");
    EXPECT_EQ(folder.prepare(), std::nullopt);
    EXPECT_EQ(contentOf(db), QByteArray("the user's counts"));
}

TEST(DataFolderTest, StartsAtOnceLeaveOneWholeCopyOfTheWinnersTemplate) {
    constexpr int Racers = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Each racer copies a template of its own, large enough for the copies to overlap.
        std::vector<std::function<int()>> racers;
        for (int i = 0; i < Racers; ++i) {
            const QString source = root.filePath(QStringLiteral("template-%1").arg(i));
            writeFile(source, QByteArray(1 << 20, char('a' + i)));
            racers.push_back([=] {
                switch (PrivateFiles::placeCopy(source, folder, QStringLiteral("WorkDB.asa"))) {
                case PrivateFiles::Placed::Made:
                    return 1 + i;
                case PrivateFiles::Placed::AlreadyThere:
                    return 0;
                default:
                    return 100;
                }
            });
        }
        const std::vector<int> codes = runAtOnce(racers);
        ASSERT_EQ(codes.size(), std::size_t(Racers));
        std::vector<int> winners;
        for (const int code : codes) {
            ASSERT_GE(code, 0);
            ASSERT_LE(code, Racers);
            if (code > 0)
                winners.push_back(code - 1);
        }
        ASSERT_EQ(winners.size(), 1u);
        EXPECT_EQ(contentOf(folder + QStringLiteral("/WorkDB.asa")), QByteArray(1 << 20, char('a' + winners[0])));
        EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("WorkDB.asa")});
    }
}

TEST(DataFolderTest, BothProgramsStartingFromNothingAtOnceBothStart) {
    Install install;
    install.putTemplate(Template);
    const DataFolder folder = install.named(install.path(QStringLiteral("a/b/data")));
    const auto start = [&] { return folder.prepare() ? 1 : 0; };
    EXPECT_EQ(runAtOnce({start, start, start, start}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(contentOf(folder.directory() + QStringLiteral("/WorkDB.asa")), Template);
    EXPECT_EQ(entriesOf(folder.directory()), QStringList{QStringLiteral("WorkDB.asa")});
}

TEST(DataFolderTest, ALinkPlantedAsTheDatabaseIsNeitherFollowedNorReplaced) {
    Install install;
    install.putTemplate(Template);
    const QString data = install.path(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    const QString victim = install.path(QStringLiteral("elsewhere/victim"));
    const QString link = data + QStringLiteral("/WorkDB.asa");
    // A link to nothing yet: following it would make the file it names.
    ASSERT_TRUE(QFile::link(victim, link));

    EXPECT_EQ(install.named(data).prepare(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(DataFolderTest, MissingTemplateIsToldWithTheFolderAndNothingStarts) {
    Install install;
    const QString data = install.path(QStringLiteral("data folder"));
    const DataFolder folder = install.named(data);
    ScriptedDialogs dialogs;

    EXPECT_FALSE(openDataFolder(folder, dialogs, QStringLiteral("Pennalux")));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    const ScriptedDialogs::Shown& box = dialogs.shown().front();
    EXPECT_EQ(box.caption, QStringLiteral("Pennalux"));
    EXPECT_FALSE(box.question);
    EXPECT_TRUE(box.text.contains(data)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(folder.templatePath())) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("没有找到空数据库文件"))) << box.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/WorkDB.asa")));
}

TEST(DataFolderTest, FoldersThatCannotBeUsedAreRefusedByName) {
    const passwd* nobody = ::getpwnam("nobody");
    const struct {
        const char* name;
        const char* folder; // below the install's root
        const char* fileAt; // a plain file put there first, if any
        mode_t mode;        // the folder's mode; 0: the folder is not made beforehand
        bool otherOwner;    // the folder belongs to another user (only root can arrange that)
        std::optional<DataFolder::Failure> failure;
        const char* words; // in the message
    } cases[] = {
        {"a file in its place", "data", "data", 0, false, DataFolder::Failure::CannotMake, "无法建立数据文件夹"},
        {"below a file", "file/data", "file", 0, false, DataFolder::Failure::CannotMake, "无法建立数据文件夹"},
        {"open to everyone", "data", nullptr, 0777, false, DataFolder::Failure::OpenToOthers, "其他用户改写"},
        {"another's, open to the group", "data", nullptr, 0775, true, DataFolder::Failure::OpenToOthers,
         "其他用户改写"},
        {"another's, open to everyone", "data", nullptr, 0777, true, DataFolder::Failure::OpenToOthers, "其他用户改写"},
        {"the user's own, open to the group", "data", nullptr, 0770, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a folder away.
        if (c.otherOwner && (::geteuid() != 0 || !nobody))
            continue;
        Install install;
        install.putTemplate(Template);
        const QString data = install.path(QString::fromUtf8(c.folder));
        if (c.fileAt)
            writeFile(install.path(QString::fromUtf8(c.fileAt)), "a file");
        if (c.mode != 0) {
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), c.mode), 0);
        }
        if (c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(data).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }

        const DataFolder folder = install.named(data);
        EXPECT_EQ(folder.prepare(), c.failure);
        ScriptedDialogs dialogs;
        EXPECT_EQ(openDataFolder(folder, dialogs, QStringLiteral("Tallowmere")), !c.failure);
        if (c.failure) {
            ASSERT_EQ(dialogs.texts().size(), 1);
            EXPECT_TRUE(dialogs.texts().front().contains(data));
            EXPECT_TRUE(dialogs.texts().front().contains(QString::fromUtf8(c.words)));
            EXPECT_FALSE(QFileInfo(data + QStringLiteral("/WorkDB.asa")).isFile());
        } else {
            EXPECT_TRUE(dialogs.texts().isEmpty());
            EXPECT_EQ(contentOf(data + QStringLiteral("/WorkDB.asa")), Template);
        }
    }
}

TEST(DataFolderTest, AFolderTheUserCannotWriteIsRefused) {
    Install install;
    install.putTemplate(Template);
    const QString data = install.path(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    shareWithUnprivileged(install.root.path());
    // Root writes anywhere; the start runs as another user, to whom the folder is closed.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0555), 0);
    const DataFolder folder = install.named(data);
    const int outcome = runUnprivileged([&] {
        const auto failure = folder.prepare();
        return failure ? 1 + int(*failure) : 0;
    });
    ::chmod(QFile::encodeName(data).constData(), 0755);
    EXPECT_EQ(outcome, 1 + int(DataFolder::Failure::ReadOnly));
    EXPECT_NE(folder.failureText(DataFolder::Failure::ReadOnly).indexOf(data), -1);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/WorkDB.asa")));
}

TEST(DataFolderTest, TheUsersOwnBusyAnimationComesFirst) {
    const struct {
        const char* name;
        bool inData, installed, beside;
        const char* expected; // "data", "share" or "bin"
    } cases[] = {
        {"the user's own", true, true, true, "data"},
        {"the installed one", false, true, true, "share"},
        {"the one beside the program", false, false, true, "bin"},
        {"none: the installed one's place", false, false, false, "share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        const QString data = install.path(QStringLiteral("data"));
        const QString inData = data + QStringLiteral("/busy.ani");
        const QString installed = install.share() + QStringLiteral("/busy.ani");
        const QString beside = install.path(QStringLiteral("bin/busy.ani"));
        if (c.inData)
            writeFile(inData, "mine");
        if (c.installed)
            writeFile(installed, "installed");
        if (c.beside)
            writeFile(beside, "beside");
        const QString expected = QString::fromUtf8(c.expected) == QLatin1String("data")    ? inData
                                 : QString::fromUtf8(c.expected) == QLatin1String("share") ? installed
                                                                                           : beside;
        EXPECT_EQ(install.named(data).busyAnimation(), expected);
    }
}

TEST(LockFileInstanceTest, OneRunningCopyPerDataFolder) {
    QTemporaryDir root;
    const QString first = root.filePath(QStringLiteral("first"));
    const QString second = root.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    // Another start of the program, in a process of its own: 0 when it may run.
    const auto startIn = [](const QString& folder) {
        return runAtOnce({[folder] { return LockFileInstance(folder).acquire(QStringLiteral("pennalux")) ? 0 : 1; }})
            .front();
    };

    auto running = std::make_unique<LockFileInstance>(first);
    ASSERT_TRUE(running->acquire(QStringLiteral("pennalux")));
    EXPECT_TRUE(QFileInfo::exists(first + QStringLiteral("/pennalux.lock")));
    EXPECT_EQ(startIn(first), 1);
    EXPECT_EQ(startIn(second), 0);
    // The other program of the same folder runs beside it.
    EXPECT_TRUE(LockFileInstance(first).acquire(QStringLiteral("tallowmere")));

    running.reset();
    EXPECT_EQ(startIn(first), 0);
}

} // namespace
