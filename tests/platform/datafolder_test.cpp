#include "datafolder.h"
#include "lockfileinstance.h"
#include "privatefiles.h"
#include "scripteddialogs.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "unprivileged.h"
#include "workconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

std::string octal(mode_t mode) {
    return QString::number(mode, 8).toStdString();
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

// A program laid out as installed: root/bin/pennalux and its data in root/share/vardune-programs.
struct Install {
    QTemporaryDir root;
    Install() {
        writeFile(program(), "program");
        QDir().mkpath(share());
    }
    QString path(const QString& name) const { return root.filePath(name); }
    QString program() const { return path(QStringLiteral("bin/pennalux")); }
    QString share() const { return path(QStringLiteral("share/vardune-programs")); }
    void putTemplate(const QByteArray& bytes) const { writeFile(share() + QStringLiteral("/WorkDB-empty.asa"), bytes); }
    // The data folder named by VARDUNE_HOME.
    DataFolder named(const QString& folder) const {
        return DataFolder(program(), environment({{DataFolder::HomeVariable, folder}}));
    }
};

const QByteArray Template = QByteArrayLiteral("the empty work database");

// The user and group databases as a test states them; anyone it does not state is unknown to them.
struct StatedAccounts : AccountDatabase {
    std::map<uid_t, QString> users;
    std::map<gid_t, Group> groups;
    std::map<gid_t, QStringList> primary;

    std::optional<QString> userName(uid_t user) const override {
        const auto found = users.find(user);
        return found == users.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<Group> group(gid_t group) const override {
        const auto found = groups.find(group);
        return found == groups.end() ? std::nullopt : std::optional(found->second);
    }
    QStringList primaryUsers(gid_t group) const override {
        const auto found = primary.find(group);
        return found == primary.end() ? QStringList() : found->second;
    }
};

// The owner of a folder that the test made, and its group, as the databases would list a user "li" with a private
// group of her own.
StatedAccounts ownPrivateGroup(const QString& folder) {
    struct stat info {};
    ::stat(QFile::encodeName(folder).constData(), &info);
    StatedAccounts accounts;
    accounts.users[info.st_uid] = QStringLiteral("li");
    accounts.groups[info.st_gid] = {QStringLiteral("li"), {}};
    accounts.primary[info.st_gid] = {QStringLiteral("li")};
    return accounts;
}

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

// Installed for the user alone, under ~/.local, the installation's data and the user's data folder are both in
// ~/.local/share: they must still be two folders, so the data folder holds only the user's files.
TEST(DataFolderTest, InstalledUnderTheUsersOwnPrefixTheTemplateIsFoundOutsideTheDataFolder) {
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString program = home + QStringLiteral("/.local/bin/tallowmere");
    writeFile(program, "program");
    const QString installed = home + QStringLiteral("/.local/share/vardune-programs");
    writeFile(installed + QStringLiteral("/WorkDB-empty.asa"), Template);
    writeFile(installed + QStringLiteral("/busy.ani"), "installed");
    const DataFolder folder(program, environment({{QStringLiteral("HOME"), home}}));

    EXPECT_EQ(folder.installedData(), installed);
    EXPECT_EQ(folder.templatePath(), installed + QStringLiteral("/WorkDB-empty.asa"));
    EXPECT_EQ(folder.directory(), home + QStringLiteral("/.local/share/vardune"));
    EXPECT_EQ(folder.prepare(ownPrivateGroup(root.path())), std::nullopt);
    EXPECT_EQ(contentOf(folder.directory() + QStringLiteral("/WorkDB.asa")), Template);
    EXPECT_EQ(entriesOf(folder.directory()), QStringList{QStringLiteral("WorkDB.asa")});
    EXPECT_EQ(folder.busyAnimation(), installed + QStringLiteral("/busy.ani"));
}

// An earlier install under ~/.local made the user's data folder with the installation's mode, 0755. The user's data
// folder is closed to others' reading once it is found to be the user's and not open to others' writing; only read
// and search are taken away, since write is what refuses a folder and a refused folder stays as it is.
TEST(DataFolderTest, TheUsersDataFolderIsClosedToOthersWhereItCanBeUsed) {
    const passwd* nobody = ::getpwnam("nobody");
    const struct {
        const char* name;
        mode_t mode;
        bool named;        // the folder is named by VARDUNE_HOME instead of being the user's data folder
        bool privateGroup; // the folder's group is the owner's private group
        bool otherOwner;   // the folder belongs to another user (only root can arrange that)
        bool refused;
        mode_t expected;
    } cases[] = {
        {"left open by an earlier install", 0755, false, true, false, false, 0700},
        {"already the user's alone", 0700, false, true, false, false, 0700},
        {"searchable by others only", 0711, false, true, false, false, 0700},
        {"readable by a shared group", 0750, false, false, false, false, 0700},
        {"writable by a shared group", 0775, false, false, false, true, 0775},
        {"writable by everyone", 0757, false, true, false, true, 0757},
        {"writable by the owner's private group", 0775, false, true, false, false, 0720},
        {"a named folder keeps its mode", 0755, true, true, false, false, 0755},
        {"another user's is not changed", 0755, false, true, true, false, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a folder away.
        if (c.otherOwner && (::geteuid() != 0 || !nobody))
            continue;
        Install install;
        install.putTemplate(Template);
        const QString home = install.path(QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/vardune");
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(data).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        StatedAccounts accounts = ownPrivateGroup(data);
        if (!c.privateGroup)
            accounts.groups.begin()->second = {QStringLiteral("staff"), {QStringLiteral("wang")}};
        const DataFolder folder = c.named
                                      ? install.named(data)
                                      : DataFolder(install.program(), environment({{QStringLiteral("HOME"), home}}));
        ASSERT_EQ(folder.directory(), data);

        EXPECT_EQ(folder.prepare(accounts),
                  c.refused ? std::optional(DataFolder::Failure::OpenToOthers) : std::nullopt);
        EXPECT_EQ(octal(modeOf(data)), octal(c.expected));
        EXPECT_EQ(QFileInfo(data + QStringLiteral("/WorkDB.asa")).isFile(), !c.refused);
        if (!c.refused && !c.otherOwner) {
            EXPECT_EQ(modeOf(data + QStringLiteral("/WorkDB.asa")), 0600u);
        }
    }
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
        {"the user's own, open to her private group", "data", nullptr, 0770, false, std::nullopt, ""},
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
        const StatedAccounts accounts = ownPrivateGroup(c.mode != 0 ? data : install.root.path());
        EXPECT_EQ(folder.prepare(accounts), c.failure);
        ScriptedDialogs dialogs;
        EXPECT_EQ(openDataFolder(folder, dialogs, QStringLiteral("Tallowmere"), accounts), !c.failure);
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

// Another member of the folder's group could plant a work database of their own making: a folder that its group
// may write into is the owner's alone only when the group is the owner's private group.
TEST(DataFolderTest, AFolderItsGroupCanWriteIsRefusedUnlessTheGroupIsTheOwnersPrivateOne) {
    const struct {
        const char* name;
        mode_t mode;
        std::optional<AccountDatabase::Group> group; // the folder's group as the group database lists it
        QStringList primary;                         // the users whose primary group it is
        bool refused;
    } cases[] = {
        {"the owner's private group",
         0770,
         AccountDatabase::Group{QStringLiteral("li"), {}},
         {QStringLiteral("li")},
         false},
        {"a private group that lists its owner",
         0770,
         AccountDatabase::Group{QStringLiteral("li"), {QStringLiteral("li")}},
         {QStringLiteral("li")},
         false},
        {"a group that lists another member",
         0770,
         AccountDatabase::Group{QStringLiteral("li"), {QStringLiteral("li"), QStringLiteral("wang")}},
         {QStringLiteral("li")},
         true},
        {"another user's primary group too",
         0770,
         AccountDatabase::Group{QStringLiteral("li"), {}},
         {QStringLiteral("li"), QStringLiteral("wang")},
         true},
        {"a group of another name", 0770, AccountDatabase::Group{QStringLiteral("staff"), {}}, {}, true},
        {"a group the database does not know", 0770, std::nullopt, {}, true},
        {"a shared group that cannot write",
         0750,
         AccountDatabase::Group{QStringLiteral("staff"), {QStringLiteral("wang")}},
         {QStringLiteral("wang")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        install.putTemplate(Template);
        const QString data = install.path(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), c.mode), 0);
        StatedAccounts accounts = ownPrivateGroup(data);
        const gid_t group = accounts.groups.begin()->first;
        accounts.groups.erase(group);
        if (c.group)
            accounts.groups[group] = *c.group;
        accounts.primary[group] = c.primary;

        ScriptedDialogs dialogs;
        EXPECT_EQ(openDataFolder(install.named(data), dialogs, QStringLiteral("Pennalux"), accounts), !c.refused);
        EXPECT_EQ(QFileInfo(data + QStringLiteral("/WorkDB.asa")).isFile(), !c.refused);
        EXPECT_EQ(dialogs.texts().size(), c.refused ? 1 : 0);
        if (c.refused) {
            const QString told = dialogs.texts().value(0);
            EXPECT_TRUE(told.contains(data)) << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("同组的用户"))) << told.toStdString();
        }
    }
}

// The system's own group database: a group it does not know is nobody's private group. Only root can give a
// folder to such a group.
TEST(DataFolderTest, AFolderOfAGroupTheSystemDoesNotKnowIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to a group it does not belong to";
    gid_t unknown = 61000;
    while (::getgrgid(unknown) && unknown < 65000)
        ++unknown;
    if (::getgrgid(unknown))
        GTEST_SKIP() << "every group id from 61000 to 65000 is in use";
    Install install;
    install.putTemplate(Template);
    const QString data = install.path(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chown(QFile::encodeName(data).constData(), ::geteuid(), unknown), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0770), 0);
    EXPECT_EQ(install.named(data).prepare(), DataFolder::Failure::OpenToOthers);
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0750), 0);
    EXPECT_EQ(install.named(data).prepare(), std::nullopt);
}

// An access control list can let others write where the mode does not say so; its mask cuts what it gives.
TEST(DataFolderTest, AFolderThatAnAccessControlListOpensToOthersIsRefused) {
    struct Entry {
        quint16 tag;
        quint16 permissions;
        quint32 id;
    };
    constexpr quint16 UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20;
    constexpr quint32 None = 0xffffffff;
    const uid_t otherUser = ::geteuid() + 1000;
    const gid_t team = 54321;
    const struct {
        const char* name;
        std::vector<Entry> entries;
        bool refused;
    } cases[] = {
        {"a named user may write",
         {{UserObj, 7, None}, {User, 7, otherUser}, {GroupObj, 5, None}, {Mask, 7, None}, {Other, 5, None}},
         true},
        {"a named user's write cut by the mask",
         {{UserObj, 7, None}, {User, 7, otherUser}, {GroupObj, 5, None}, {Mask, 5, None}, {Other, 5, None}},
         false},
        {"a named group with another member may write",
         {{UserObj, 7, None}, {GroupObj, 5, None}, {Group, 7, team}, {Mask, 7, None}, {Other, 5, None}},
         true},
        {"the owner's private group may write",
         {{UserObj, 7, None}, {GroupObj, 7, None}, {Mask, 7, None}, {Other, 5, None}},
         false},
        {"named users may only read",
         {{UserObj, 7, None}, {User, 5, otherUser}, {GroupObj, 5, None}, {Mask, 5, None}, {Other, 5, None}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        install.putTemplate(Template);
        const QString data = install.path(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        QByteArray acl(4 + 8 * qsizetype(c.entries.size()), '\0');
        qToLittleEndian<quint32>(2, acl.data());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            char* at = acl.data() + 4 + 8 * i;
            qToLittleEndian<quint16>(c.entries[i].tag, at);
            qToLittleEndian<quint16>(c.entries[i].permissions, at + 2);
            qToLittleEndian<quint32>(c.entries[i].id, at + 4);
        }
        if (::setxattr(QFile::encodeName(data).constData(), "system.posix_acl_access", acl.constData(),
                       std::size_t(acl.size()), 0) != 0)
            GTEST_SKIP() << "the file system of the temporary folder keeps no access control lists";
        StatedAccounts accounts = ownPrivateGroup(data);
        accounts.groups[team] = {QStringLiteral("team"), {QStringLiteral("li"), QStringLiteral("wang")}};
        EXPECT_EQ(install.named(data).prepare(accounts),
                  c.refused ? std::optional(DataFolder::Failure::OpenToOthers) : std::nullopt);
    }
}

// What the programs make in the data folder is the user's alone, whatever the umask: the work database, its
// journal, the settings file (written through a temporary that takes its name) and the lock files.
TEST(DataFolderTest, TheFilesMadeInTheFolderAreTheUsersAlone) {
    // The umask takes away nothing: each file has only the mode it is made with.
    struct NoUmask {
        mode_t before = ::umask(0);
        ~NoUmask() { ::umask(before); }
    } noUmask;
    Install install;
    execSql(install.share() + QStringLiteral("/WorkDB-empty.asa"), QStringLiteral("PRAGMA user_version=1"));
    const QString data = install.path(QStringLiteral("data"));
    const DataFolder folder = install.named(data);
    ASSERT_EQ(folder.prepare(ownPrivateGroup(install.root.path())), std::nullopt);

    // Each file by name, with its mode in octal.
    std::map<std::string, std::string> modes;
    {
        WorkConnection connection(rowConnectionString(data));
        WorkTransaction transaction(connection);
        connection.execute(QStringLiteral("CREATE TABLE items (a)"));
        const QString journal = data + QStringLiteral("/WorkDB.asa-journal");
        ASSERT_TRUE(QFileInfo::exists(journal));
        modes["WorkDB.asa-journal"] = octal(modeOf(journal));
        transaction.commit();
    }
    SettingsFile settings;
    settings.setPath(data + QStringLiteral("/qdsetup.ini"));
    ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("1")));
    LockFileInstance instance(data);
    ASSERT_TRUE(instance.acquire(QStringLiteral("pennalux")));
    for (const QString& name : entriesOf(data))
        modes[name.toStdString()] = octal(modeOf(data + QLatin1Char('/') + name));

    std::map<std::string, std::string> expected = {
        {"WorkDB.asa", "600"},       {"WorkDB.asa-journal", "600"}, {"qdsetup.ini", "600"},
        {"qdsetup.ini.lock", "600"}, {"pennalux.lock", "600"},
    };
    // Without a runtime folder the running copy listens for a later start in the data folder, on a socket that
    // only the user can reach (connecting takes the write right, which only the user has).
    const QFileInfo socket(LockFileInstance::socketPath(data, QStringLiteral("pennalux")));
    if (socket.absolutePath() == QDir(data).absolutePath())
        expected[socket.fileName().toStdString()] = "700";
    EXPECT_EQ(modes, expected);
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

// A later start reaches the running copy of the same data folder, which shows its window; a copy of another data
// folder, or a running copy that does not answer, is not reached.
TEST(LockFileInstanceTest, ALaterStartAsksTheRunningCopyToShowItsWindow) {
    QTemporaryDir root;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
    const QString first = root.filePath(QStringLiteral("first"));
    const QString second = root.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));

    LockFileInstance running(first);
    ASSERT_TRUE(running.acquire(QStringLiteral("pennalux")));
    int shown = 0;
    running.onShowAsked([&] { ++shown; });
    // The later start asks from a thread of its own, as from a process of its own, while this one goes on.
    const auto askFrom = [](const QString& folder) {
        return std::async(std::launch::async,
                          [folder] { return LockFileInstance(folder).askToShow(QStringLiteral("pennalux")); });
    };
    auto answered = askFrom(first);
    while (answered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(askFrom(second).get());
    EXPECT_EQ(shown, 1);

    // Nobody answers while the running copy is busy: the later start gives up and says so.
    EXPECT_FALSE(askFrom(first).get());
    // The request of the start that gave up is still read once the running copy is free again.
    const auto pump = [] {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    pump();
    shown = 0;

    // Anything but the request is not answered and shows nothing; the connection is closed.
    const auto rawSend = [&](const QByteArray& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(LockFileInstance::socketPath(first, QStringLiteral("pennalux")));
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL), bytes.size());
        return fd;
    };
    for (const QByteArray& bytes : {QByteArray("shown\n"), QByteArray("show"), QByteArray(200, 's')}) {
        const int fd = rawSend(bytes);
        // Closed after the line, or once its time is up for a line that never ends.
        char answer[16];
        ssize_t got = -1;
        for (int i = 0; i < 400 && got != 0; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        }
        EXPECT_EQ(got, 0) << bytes.left(10).constData();
        ::close(fd);
    }
    EXPECT_EQ(shown, 0);
    qunsetenv("XDG_RUNTIME_DIR");
}

// A folder in which the lock cannot be made is no running copy: the failure names the lock file and the cause.
TEST(LockFileInstanceTest, ALockThatCannotBeMadeIsNotTakenForARunningCopy) {
    QTemporaryDir root;
    const QString closed = root.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(closed));
    shareWithUnprivileged(root.path());
    ASSERT_TRUE(QFile::setPermissions(closed, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    const QString expected =
        QStringLiteral("无法建立锁文件[%1/pennalux.lock]（所在的文件夹不能写入），程序无法启动！").arg(closed);
    const int outcome = runUnprivileged([&] {
        LockFileInstance instance(closed);
        if (instance.acquire(QStringLiteral("pennalux")))
            return 1;
        return instance.failure() == expected ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0) << "1: acquired, 2: another failure text";

    // Held by a running copy: no failure of its own.
    const QString open = root.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    LockFileInstance running(open);
    ASSERT_TRUE(running.acquire(QStringLiteral("pennalux")));
    LockFileInstance second(open);
    EXPECT_FALSE(second.acquire(QStringLiteral("pennalux")));
    EXPECT_TRUE(second.failure().isEmpty());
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
