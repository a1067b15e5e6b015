/*
 * Checks the XDG autostart helper against real folders. It covers how the helper picks the
 * machine-wide and the user's autostart folder from XDG_CONFIG_DIRS, XDG_CONFIG_HOME and HOME, how
 * a program path becomes an Exec value, where setEntry and removeEntry write, hide or delete the
 * .desktop file, and what hasEntry reads back. Every test builds its folders under a QTemporaryDir
 * through Folders, whose environment names only the two XDG variables, so the machine's own
 * settings never reach the object under test. Steps that need mode bits to take effect run through
 * runUnprivileged after shareWithUnprivileged is called on the tree. The last test hands the
 * written files to desktop-file-validate and gio, so the desktop's own reader checks them.
 */
#include "unprivileged.h"
#include "xdgautostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The entry's Name= value and, with ".desktop" appended, its file name, as the single-file listing
// in SetWritesTheMachineWideEntryAndRemoveDeletesIt expects.
const QString Name = QStringLiteral("Pennalux");

// A file that cannot be opened reads as "<missing>", a text no expected entry has, so a missing
// file fails an EXPECT_EQ with a readable value.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// Creates the parent folders first, so a test can place a file at any depth. A failed ASSERT here
// returns only from this helper; the calling test goes on and fails later on what was not written.
void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Calls chmod directly so exact octal modes such as 0555 or 0777 can be set; the path is printed
// when the call fails.
void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The expected text of a starting entry comes from entryText itself, so tests compare bytes with
// the format the class writes.
QString entryFor(const QString& programPath) {
    return QString::fromUtf8(XdgAutostart::entryText(Name, programPath));
}

// A machine-wide configuration folder "xdg" and a user's "config", both in a temporary folder.
struct Folders {
    // Holds the whole tree; system() and config() only name paths inside it, and nothing creates
    // them until a test or the object under test does.
    QTemporaryDir dir;
    QString system() const { return dir.filePath(QStringLiteral("xdg")); }
    QString config() const { return dir.filePath(QStringLiteral("config")); }
    // Only the two XDG variables are set and HOME is absent, so the folders the object picks
    // depend on nothing outside this temporary tree.
    QProcessEnvironment env() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), system());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        return env;
    }
    // Each call builds a new XdgAutostart from env(); systemEntry and userEntry are the entry's
    // paths in the machine-wide and the user's autostart folders, computed whether or not the
    // files exist.
    XdgAutostart autostart() const { return XdgAutostart(env()); }
    QString systemEntry() const { return autostart().entryPath(Name); }
    QString userEntry() const { return autostart().userEntryPath(Name); }
};

// Unset and empty variables both fall back to /etc/xdg and HOME/.config. From "/srv/xdg:/etc/xdg"
// only the first element is used. In "relative:/opt/xdg/" the relative element is skipped and the
// trailing slash is not doubled, and a relative XDG_CONFIG_HOME falls back to HOME/.config as if
// it were unset.
TEST(XdgAutostartTest, FoldersAreTheFirstAbsoluteConfigDirAndTheUsersConfigHome) {
    const struct {
        const char* configDirs; // nullptr: not set
        const char* configHome; // nullptr: not set
        const char* folder;
        const char* userFolder;
    } cases[] = {
        {nullptr, nullptr, "/etc/xdg/autostart", "/home/u/.config/autostart"},
        {"", "", "/etc/xdg/autostart", "/home/u/.config/autostart"},
        {"/srv/xdg:/etc/xdg", "/srv/config", "/srv/xdg/autostart", "/srv/config/autostart"},
        {"relative:/opt/xdg/", "relative", "/opt/xdg/autostart", "/home/u/.config/autostart"},
    };
    // HOME is set in every case, so the fallback for the user's folder has a known value.
    for (const auto& c : cases) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
        if (c.configDirs)
            env.insert(QStringLiteral("XDG_CONFIG_DIRS"), QString::fromUtf8(c.configDirs));
        if (c.configHome)
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromUtf8(c.configHome));
        const XdgAutostart autostart(env);
        EXPECT_EQ(autostart.folder(), QString::fromUtf8(c.folder));
        EXPECT_EQ(autostart.userFolder(), QString::fromUtf8(c.userFolder));
    }
}

TEST(XdgAutostartTest, ExecQuotesAndEscapesThePath) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/pennalux", "/usr/bin/pennalux"},
        {"/opt/my apps/pennalux", "\"/opt/my apps/pennalux\""},
        {"/opt/a\"b/pennalux", "\"/opt/a\\\\\"b/pennalux\""},
        {"/opt/a\\b/pennalux", "\"/opt/a\\\\\\\\b/pennalux\""},
        {"/opt/$HOME/pennalux", "\"/opt/\\\\$HOME/pennalux\""},
        {"/opt/a`b`/pennalux", "\"/opt/a\\\\`b\\\\`/pennalux\""},
        {"/opt/50%/pennalux", "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\"\" /opt/50%%/pennalux"},
        {"/opt/50% off/pennalux", "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\"\" \"/opt/50%% off/pennalux\""},
        {"/opt/工具/pennalux", "/opt/工具/pennalux"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgAutostart::execValue(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

// Setting twice overwrites the one entry, and removing twice succeeds both times.
TEST(XdgAutostartTest, SetWritesTheMachineWideEntryAndRemoveDeletesIt) {
    Folders folders;
    XdgAutostart autostart = folders.autostart();

    EXPECT_TRUE(autostart.setEntry(Name, QStringLiteral("/opt/old place/pennalux")));
    EXPECT_TRUE(autostart.setEntry(Name, QStringLiteral("/opt/new place/pennalux")));
    EXPECT_EQ(readAll(folders.systemEntry()), QStringLiteral("[Desktop Entry]\nType=Application\nName=Pennalux\n"
                                                             "Exec=\"/opt/new place/pennalux\"\n"));
    // Sessions of other users read this file too, so it must be readable by everyone.
    EXPECT_TRUE(QFile::permissions(folders.systemEntry()) & QFile::ReadOther);
    // Listing hidden files as well shows that no temporary or backup file is left beside the
    // entry.
    EXPECT_EQ(QDir(autostart.folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Pennalux.desktop")});
    // Writing the machine-wide entry must not create the user's autostart folder.
    EXPECT_FALSE(QFileInfo::exists(autostart.userFolder()));

    EXPECT_TRUE(autostart.removeEntry(Name));
    EXPECT_FALSE(QFile::exists(folders.systemEntry()));
    EXPECT_TRUE(autostart.removeEntry(Name)); // nothing there: nothing to do
    EXPECT_FALSE(QFile::exists(folders.systemEntry()));
}

// The machine-wide folder refuses the entry: below a plain file, closed to the user (who is not root), or open to
// every user. The user's own entry takes its place, and clearing removes that.
TEST(XdgAutostartTest, WhereTheMachineWideFolderRefusesTheUsersEntryIsWritten) {
    const QString program = QStringLiteral("/opt/vardune/bin/pennalux");
    // The three ways the machine-wide folder is refused; each runs in a fresh Folders, so no case
    // sees another's files or modes.
    enum class Refusal { BelowAFile, ClosedToTheUser, OpenToEveryone };
    for (const Refusal refusal : {Refusal::BelowAFile, Refusal::ClosedToTheUser, Refusal::OpenToEveryone}) {
        // Prints the case's number, 0 to 2, with any failure.
        SCOPED_TRACE(int(refusal));
        Folders folders;
        const QString systemFolder = folders.autostart().folder();
        bool asAnotherUser = false;
        switch (refusal) {
        case Refusal::BelowAFile:
            // A plain file where the xdg folder belongs leaves no way to create autostart below
            // it.
            writeFile(folders.system(), "a file");
            break;
        case Refusal::ClosedToTheUser:
            // The folder exists, but 0555 takes away its write permission; asAnotherUser then
            // sends every step through runUnprivileged.
            ASSERT_TRUE(QDir().mkpath(systemFolder));
            shareWithUnprivileged(folders.dir.path());
            setMode(systemFolder, 0555);
            asAnotherUser = true;
            break;
        case Refusal::OpenToEveryone:
            ASSERT_TRUE(QDir().mkpath(systemFolder));
            // The folder can be written, but by every user, and the class still refuses it.
            setMode(systemFolder, 0777);
            break;
        }
        // Runs a step in this process, or through runUnprivileged when the case needs another
        // user. The step's bool crosses that boundary as 1 or 0 and turns back into a bool by
        // comparing with 1. A fresh XdgAutostart is built on each side from the same env().
        const auto run = [&](const std::function<bool(XdgAutostart&)>& step) {
            if (!asAnotherUser) {
                XdgAutostart autostart = folders.autostart();
                return step(autostart);
            }
            return runUnprivileged([&] {
                       XdgAutostart autostart = folders.autostart();
                       return step(autostart) ? 1 : 0;
                   }) == 1;
        };

        EXPECT_TRUE(run([&](XdgAutostart& a) { return a.setEntry(Name, program); }));
        // The user's entry must be byte for byte what entryText gives, and nothing may land in the
        // refused folder.
        EXPECT_EQ(readAll(folders.userEntry()), entryFor(program));
        EXPECT_FALSE(QFileInfo::exists(folders.systemEntry()));

        EXPECT_TRUE(run([&](XdgAutostart& a) { return a.removeEntry(Name); }));
        EXPECT_FALSE(QFileInfo::exists(folders.userEntry()));
        // Only this case narrowed the folder's mode; it is handed back at 0700 for the owner.
        if (refusal == Refusal::ClosedToTheUser)
            setMode(systemFolder, 0700);
    }
}

// Both entries are written directly, not through setEntry, and they start two different programs;
// removeEntry must delete each regardless of what it starts.
TEST(XdgAutostartTest, ClearingRemovesTheEntryFromBothPlaces) {
    Folders folders;
    writeFile(folders.systemEntry(), XdgAutostart::entryText(Name, QStringLiteral("/usr/bin/pennalux")));
    writeFile(folders.userEntry(), XdgAutostart::entryText(Name, QStringLiteral("/home/u/bin/pennalux")));

    EXPECT_TRUE(folders.autostart().removeEntry(Name));
    EXPECT_FALSE(QFileInfo::exists(folders.systemEntry()));
    EXPECT_FALSE(QFileInfo::exists(folders.userEntry()));
}

// With the folder at 0555 and the entry at 0444, the unprivileged user cannot delete the
// machine-wide entry. removeEntry still reports success by writing hiddenEntryText to the user's
// folder, whose entry decides over the machine-wide one, and it leaves the machine-wide file's
// bytes as they were.
TEST(XdgAutostartTest, AMachineWideEntryTheUserCannotRemoveIsHiddenFromTheirSession) {
    Folders folders;
    const QByteArray machineWide = XdgAutostart::entryText(Name, QStringLiteral("/usr/bin/pennalux"));
    writeFile(folders.systemEntry(), machineWide);
    shareWithUnprivileged(folders.dir.path());
    const QString systemFolder = folders.autostart().folder();
    setMode(systemFolder, 0555);
    setMode(folders.systemEntry(), 0444);

    EXPECT_EQ(runUnprivileged([&] { return folders.autostart().removeEntry(Name) ? 1 : 0; }), 1);
    EXPECT_EQ(readAll(folders.userEntry()), QString::fromUtf8(XdgAutostart::hiddenEntryText(Name)));
    EXPECT_EQ(readAll(folders.systemEntry()), QString::fromUtf8(machineWide));

    // Ticking the box again replaces the hidden entry by one that starts the program.
    const QString program = QStringLiteral("/home/u/bin/pennalux");
    // The machine-wide folder is still closed, so setEntry overwrites the hidden user entry in
    // place.
    EXPECT_EQ(runUnprivileged([&] { return folders.autostart().setEntry(Name, program) ? 1 : 0; }), 1);
    EXPECT_EQ(readAll(folders.userEntry()), entryFor(program));
    // Write permission goes back to the owner.
    setMode(systemFolder, 0700);
}

// A hidden user entry would outrank a new machine-wide one, so setEntry writes to the machine-wide
// folder, which it can write, and deletes the user's hidden entry.
TEST(XdgAutostartTest, TheMachineWideEntryTakesThePlaceOfTheUsersHiddenOne) {
    Folders folders;
    writeFile(folders.userEntry(), XdgAutostart::hiddenEntryText(Name));
    EXPECT_TRUE(folders.autostart().setEntry(Name, QStringLiteral("/usr/bin/pennalux")));
    EXPECT_EQ(readAll(folders.systemEntry()), entryFor(QStringLiteral("/usr/bin/pennalux")));
    EXPECT_FALSE(QFileInfo::exists(folders.userEntry()));
}

// setEntry returns false when both folders lie below plain files. removeEntry returns true there,
// since no entry exists. It returns false only when an entry exists that can be neither deleted
// nor hidden.
TEST(XdgAutostartTest, WithNoFolderWritableTheCallsFail) {
    // Both places below plain files: nothing can be written anywhere.
    Folders folders;
    writeFile(folders.system(), "a file");
    writeFile(folders.config(), "a file");
    EXPECT_FALSE(folders.autostart().setEntry(Name, QStringLiteral("/usr/bin/pennalux")));
    // Nothing starts the program, so there is nothing to clear.
    EXPECT_TRUE(folders.autostart().removeEntry(Name));

    // A machine-wide entry the user cannot remove, and no folder of their own to hide it from.
    Folders stuck;
    // The entry is planted while the folder is still writable. The folder is then narrowed to 0555
    // and config is blocked by a file, so the unprivileged user can neither delete the entry nor
    // write a hidden one.
    writeFile(stuck.systemEntry(), XdgAutostart::entryText(Name, QStringLiteral("/usr/bin/pennalux")));
    writeFile(stuck.config(), "a file");
    shareWithUnprivileged(stuck.dir.path());
    const QString systemFolder = stuck.autostart().folder();
    setMode(systemFolder, 0555);
    // 0 is the false result coming back from the unprivileged run.
    EXPECT_EQ(runUnprivileged([&] { return stuck.autostart().removeEntry(Name) ? 1 : 0; }), 0);
    EXPECT_TRUE(QFileInfo::exists(stuck.systemEntry()));
    setMode(systemFolder, 0700);
}

// Runs once per folder; with the machine-wide folder blocked by a file, the entry goes to the
// user's folder. In both runs a symbolic link pointing at victim already sits at the entry's path,
// and setEntry must put a regular file there while victim keeps its bytes.
TEST(XdgAutostartTest, ALinkPlantedAsTheEntryIsReplacedNotFollowed) {
    const QString program = QStringLiteral("/usr/bin/pennalux");
    for (const bool machineWide : {true, false}) {
        SCOPED_TRACE(machineWide ? "machine-wide folder" : "user's folder");
        Folders folders;
        if (!machineWide)
            writeFile(folders.system(), "a file");
        const QString entry = machineWide ? folders.systemEntry() : folders.userEntry();
        const QString victim = folders.dir.filePath(QStringLiteral("victim"));
        writeFile(victim, "the victim's file");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
        // QFile::link takes the target first, so the link created at entry names victim.
        ASSERT_TRUE(QFile::link(victim, entry));

        EXPECT_TRUE(folders.autostart().setEntry(Name, program));
        EXPECT_EQ(readAll(victim), QStringLiteral("the victim's file"));
        EXPECT_FALSE(QFileInfo(entry).isSymLink());
        EXPECT_EQ(readAll(entry), entryFor(program));
    }
}

// Each path holds characters that Exec must quote or escape. hasEntry must find exactly the path
// setEntry wrote, reject the same path with "2" appended, reject another name and turn false after
// removal.
TEST(XdgAutostartTest, HasEntryFollowsSetAndRemove) {
    const char* programs[] = {"/usr/bin/pennalux", "/opt/my apps/pennalux", "/opt/a\"b\\c$d`e/pennalux",
                              "/opt/50% off/pennalux", "/opt/工具/pennalux"};
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        Folders folders;
        XdgAutostart autostart = folders.autostart();
        const QString path = QString::fromUtf8(program);
        EXPECT_FALSE(autostart.hasEntry(Name, path));
        ASSERT_TRUE(autostart.setEntry(Name, path));
        EXPECT_TRUE(autostart.hasEntry(Name, path));
        EXPECT_FALSE(autostart.hasEntry(Name, path + QStringLiteral("2")));
        EXPECT_FALSE(autostart.hasEntry(QStringLiteral("Other"), path));
        ASSERT_TRUE(autostart.removeEntry(Name));
        EXPECT_FALSE(autostart.hasEntry(Name, path));
    }
}

// The entry that decides is the user's one where it exists, else the machine-wide one; it counts only when its
// Exec line starts this program and the session does not skip it.
TEST(XdgAutostartTest, HasEntryReadsTheEntryTheSessionGoesBy) {
    // The path holds a blank, so its Exec must be quoted to match; starts is the text setEntry
    // writes for it.
    const QString program = QStringLiteral("/opt/my apps/pennalux");
    const QByteArray starts = "[Desktop Entry]\nType=Application\nName=Pennalux\nExec=\"/opt/my apps/pennalux\"\n";
    // Hidden=true and X-GNOME-Autostart-enabled=false stop an entry from counting. Blanks around =
    // and further arguments are accepted, and \s inside quotes reads as a blank. An unquoted blank
    // cuts the path short. A longer path, an unclosed quote, an Exec outside [Desktop Entry] and a
    // #-commented line all fail to match.
    const struct {
        const char* name;
        // An empty QByteArray means no file is written, as the checks in the loop show.
        QByteArray machineWide; // empty: none
        QByteArray users;       // empty: none
        bool has;
    } cases[] = {
        {"none", {}, {}, false},
        {"machine-wide", starts, {}, true},
        {"user's", {}, starts, true},
        {"both", starts, starts, true},
        {"user's hides the machine-wide", starts, XdgAutostart::hiddenEntryText(Name), false},
        {"user's starts another program", starts,
         "[Desktop Entry]\nType=Application\nName=Pennalux\nExec=/usr/bin/pennalux\n", false},
        {"hidden", starts + "Hidden=true\n", {}, false},
        {"hidden=false", starts + "Hidden=false\n", {}, true},
        {"switched off", {}, starts + "X-GNOME-Autostart-enabled=false\n", false},
        {"further arguments and blanks around =",
         {},
         "[Desktop Entry]\nType=Application\nExec = \"/opt/my apps/pennalux\" --quiet\n",
         true},
        {"escaped blank", {}, "[Desktop Entry]\nExec=\"/opt/my\\sapps/pennalux\"\n", true},
        {"unquoted blank", {}, "[Desktop Entry]\nExec=/opt/my apps/pennalux\n", false},
        {"a longer path", {}, "[Desktop Entry]\nExec=\"/opt/my apps/pennalux-old\"\n", false},
        {"quote left open", {}, "[Desktop Entry]\nExec=\"/opt/my apps/pennalux\n", false},
        {"no Exec", {}, "[Desktop Entry]\nType=Application\nName=Pennalux\n", false},
        {"Exec of another group",
         {},
         "[Desktop Entry]\nType=Application\n[Desktop Action quit]\nExec=\"/opt/my apps/pennalux\"\n",
         false},
        {"commented out", {}, "[Desktop Entry]\n# Exec=\"/opt/my apps/pennalux\"\n", false},
    };
    // Each case gets fresh folders, so no file carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders folders;
        if (!c.machineWide.isEmpty())
            writeFile(folders.systemEntry(), c.machineWide);
        if (!c.users.isEmpty())
            writeFile(folders.userEntry(), c.users);
        EXPECT_EQ(folders.autostart().hasEntry(Name, program), c.has);
    }
}

// Runs a program to its end; its exit code, or -1 when it did not run.
int runTool(const QString& program, const QStringList& arguments, QString* output,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    // Runs a tool to its end and returns its exit code.
    QProcess process;
    process.setProcessEnvironment(env);
    // Both channels go into output, so a warning on either one makes the empty-output checks fail.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool that runs past 30000 ms or crashes gives -1, and output is left unset.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    *output = QString::fromUtf8(process.readAll());
    return process.exitCode();
}

// The desktop's own tools read the entry: desktop-file-validate finds nothing wrong, and GLib, which starts the
// session's programs on most desktops, starts the program at exactly its path.
TEST(XdgAutostartTest, GLibStartsTheProgramAtExactlyItsPath) {
    // findExecutable searches PATH; the test is skipped, not failed, where either tool is absent.
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (validate.isEmpty() || gio.isEmpty())
        GTEST_SKIP() << "needs desktop-file-validate (desktop-file-utils) and gio (libglib2.0-bin)";

    // Folder names with blanks, quotes, shell metacharacters, percent signs (a bare %, a field
    // code such as %u, and %%) and non-ASCII text, each of which the Exec value must carry through
    // unchanged.
    const char* folderNames[] = {
        "my apps", "a\"b", "it's",    "$HOME", "a\\b", "a`b`",
        "工具 箱", "50%",  "50% off", "%u %%", "a=b%", "x;y&z|<>~*?#()",
    };
    for (const char* folderName : folderNames) {
        SCOPED_TRACE(folderName);
        Folders folders;
        // The program sits under the odd folder name, so that name appears inside the path written
        // to Exec.
        const QString program = folders.dir.filePath(QString::fromUtf8(folderName) + QStringLiteral("/bin/pennalux"));
        const QString record = folders.dir.filePath(QStringLiteral("started-as"));
        // A stand-in for the program that notes the path it was started by.
        writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$RECORD.new\" && mv \"$RECORD.new\" \"$RECORD\"\n");
        // gio can start the script only if it is executable.
        setMode(program, 0755);

        ASSERT_TRUE(folders.autostart().setEntry(Name, program));
        const QString entry = folders.systemEntry();
        QString output;
        // The check needs exit code 0 and no output at all, so a mere warning fails the test as
        // well as an error does.
        EXPECT_EQ(runTool(validate, {entry}, &output), 0) << output.toStdString();
        EXPECT_EQ(output, QString()) << readAll(entry).toStdString();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // RECORD reaches the script through gio's environment, which the started program inherits.
        env.insert(QStringLiteral("RECORD"), record);
        ASSERT_EQ(runTool(gio, {QStringLiteral("launch"), entry}, &output, env), 0)
            << output.toStdString() << readAll(entry).toStdString();
        // gio returns once the program is started, not ended.
        for (int waited = 0; waited < 100 && !QFileInfo::exists(record); ++waited)
            QThread::msleep(50);
        // The polling above waits at most 100 × 50 ms = 5 s. A $0 equal to program shows the path
        // survived Exec's quoting and gio's unquoting byte for byte.
        EXPECT_EQ(readAll(record), program) << readAll(entry).toStdString();
    }

    // The entry that hides a machine-wide one from a user's session is a valid entry too.
    QTemporaryDir dir;
    // The hidden entry has no Exec and is not launched, so it is only validated, in a folder of
    // its own.
    const QString hidden = dir.filePath(QStringLiteral("Pennalux.desktop"));
    writeFile(hidden, XdgAutostart::hiddenEntryText(Name));
    QString output;
    EXPECT_EQ(runTool(validate, {hidden}, &output), 0) << output.toStdString();
    EXPECT_EQ(output, QString());
}

} // namespace
