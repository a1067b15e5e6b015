#include "xdgautostart.h"

#include "privatefiles.h"

#include <QDir>
#include <QStringList>

#include <sys/stat.h>

namespace {

// What a machine-wide folder made here and every entry are open to: all may read, the owner alone may write.
constexpr mode_t SharedFolderMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
constexpr mode_t EntryMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

QString configFolder(const QProcessEnvironment& env) {
    // A relative $XDG_CONFIG_HOME is invalid and passed over.
    const QString configHome = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (QDir::isAbsolutePath(configHome))
        return configHome;
    QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty())
        home = QDir::homePath();
    return home + QStringLiteral("/.config");
}

// One argument of an Exec line, quoted as the desktop-entry format asks where it holds a reserved character.
QString quoted(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : argument) {
        if (reserved.contains(c)) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return argument;
    QString text = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        text += c;
    }
    return text + QLatin1Char('"');
}

// Writes an entry into a folder that is made where missing and must be fit to hold it.
bool writeEntry(const QString& folder, const QString& name, const QByteArray& text, mode_t folderMode) {
    if (PrivateFiles::checkFolder(folder) == PrivateFiles::FolderState::Missing)
        PrivateFiles::makeFolder(folder, folderMode);
    return PrivateFiles::checkFolder(folder) == PrivateFiles::FolderState::Fit &&
           PrivateFiles::replaceFile(folder, name + QStringLiteral(".desktop"), text, EntryMode);
}

} // namespace

XdgAutostart::XdgAutostart(const QProcessEnvironment& env) {
    QString base = QStringLiteral("/etc/xdg");
    // Relative entries are invalid in the list and are passed over.
    const QStringList dirs = env.value(QStringLiteral("XDG_CONFIG_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        if (QDir::isAbsolutePath(dir)) {
            base = dir;
            break;
        }
    }
    m_folder = QDir::cleanPath(base + QStringLiteral("/autostart"));
    m_userFolder = QDir::cleanPath(configFolder(env) + QStringLiteral("/autostart"));
}

QString XdgAutostart::entryPath(const QString& name) const {
    return m_folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

QString XdgAutostart::userEntryPath(const QString& name) const {
    return m_userFolder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

QString XdgAutostart::execValue(const QString& programPath) {
    QString line = quoted(programPath);
    // GLib takes an entry whose program it cannot find for broken, and it looks for the first word as written, with
    // "%%" in it, not as started, with "%". A shell, found at once, starts such a program by its path instead.
    if (programPath.contains(QLatin1Char('%')))
        line = QStringLiteral("/bin/sh -c ") + quoted(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') + line;
    // A lone '%' would start a field code.
    line.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The string escapes of a value apply on top of the quoting.
    QString value;
    for (const QChar c : line) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QByteArray XdgAutostart::entryText(const QString& name, const QString& programPath) {
    return (QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nExec=") +
            execValue(programPath) + QLatin1Char('\n'))
        .toUtf8();
}

QByteArray XdgAutostart::hiddenEntryText(const QString& name) {
    return (QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nHidden=true\n"))
        .toUtf8();
}

bool XdgAutostart::setEntry(const QString& name, const QString& programPath) {
    const QByteArray text = entryText(name, programPath);
    // A user's entry of the same name, a hidden one left by an earlier clearing among them, would stand in for the
    // machine-wide one.
    if (writeEntry(m_folder, name, text, SharedFolderMode) && PrivateFiles::removeFile(userEntryPath(name)))
        return true;
    return writeEntry(m_userFolder, name, text, S_IRWXU);
}

bool XdgAutostart::removeEntry(const QString& name) {
    if (PrivateFiles::removeFile(entryPath(name)))
        return PrivateFiles::removeFile(userEntryPath(name));
    // A machine-wide entry that stays is kept from starting by the user's hidden one.
    return writeEntry(m_userFolder, name, hiddenEntryText(name), S_IRWXU);
}
