#include "xdgautostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QProcessEnvironment withConfigDirs(const QString& value) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), value);
    return env;
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

TEST(XdgAutostartTest, FolderIsTheFirstAbsoluteConfigDir) {
    EXPECT_EQ(XdgAutostart(QProcessEnvironment()).folder(), QStringLiteral("/etc/xdg/autostart"));
    EXPECT_EQ(XdgAutostart(withConfigDirs(QString())).folder(), QStringLiteral("/etc/xdg/autostart"));
    EXPECT_EQ(XdgAutostart(withConfigDirs(QStringLiteral("/srv/xdg:/etc/xdg"))).folder(),
              QStringLiteral("/srv/xdg/autostart"));
    EXPECT_EQ(XdgAutostart(withConfigDirs(QStringLiteral("relative:/opt/xdg/"))).folder(),
              QStringLiteral("/opt/xdg/autostart"));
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
        {"/opt/50%/pennalux", "/opt/50%%/pennalux"},
        {"/opt/50% off/pennalux", "\"/opt/50%% off/pennalux\""},
        {"/opt/工具/pennalux", "/opt/工具/pennalux"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgAutostart::execValue(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

TEST(XdgAutostartTest, SetWritesTheEntryAndRemoveDeletesIt) {
    QTemporaryDir dir;
    XdgAutostart autostart(withConfigDirs(dir.path()));
    const QString entry = dir.filePath(QStringLiteral("autostart/Pennalux.desktop"));

    autostart.setEntry(QStringLiteral("Pennalux"), QStringLiteral("/opt/old place/pennalux"));
    autostart.setEntry(QStringLiteral("Pennalux"), QStringLiteral("/opt/new place/pennalux"));
    EXPECT_EQ(readAll(entry), QStringLiteral("[Desktop Entry]\nType=Application\nName=Pennalux\n"
                                             "Exec=\"/opt/new place/pennalux\"\n"));
    EXPECT_TRUE(QFile::permissions(entry) & QFile::ReadOther);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("autostart"))).entryList(QDir::Files),
              QStringList{QStringLiteral("Pennalux.desktop")});

    autostart.removeEntry(QStringLiteral("Pennalux"));
    EXPECT_FALSE(QFile::exists(entry));
    autostart.removeEntry(QStringLiteral("Pennalux")); // nothing there: nothing happens
    EXPECT_FALSE(QFile::exists(entry));
}

TEST(XdgAutostartTest, AFolderThatCannotBeMadeIsSilent) {
    QTemporaryDir dir;
    // A plain file where the autostart folder should be.
    QFile blocker(dir.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostart autostart(withConfigDirs(dir.path()));
    autostart.setEntry(QStringLiteral("Pennalux"), QStringLiteral("/usr/bin/pennalux"));
    autostart.removeEntry(QStringLiteral("Pennalux"));
    EXPECT_FALSE(QFile::exists(autostart.entryPath(QStringLiteral("Pennalux"))));
}

} // namespace
