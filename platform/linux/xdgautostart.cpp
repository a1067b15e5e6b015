#include "xdgautostart.h"

#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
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

// The string escapes of a desktop-entry value undone.
QString unescaped(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            text += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case 's':
            text += QLatin1Char(' ');
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        default:
            text += value.at(i);
        }
    }
    return text;
}

// The keys of an entry's [Desktop Entry] group and their values with the string escapes undone. Comments, other
// groups and lines that are no key are passed over.
QMap<QString, QString> desktopEntryKeys(const QByteArray& text) {
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& bytes : text.split('\n')) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), unescaped(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

// The arguments of an Exec value whose string escapes are undone: split at blanks, a double-quoted argument taken
// whole with its backslash escapes undone, and "%%" made "%". Empty when a quote is left open.
QStringList execArguments(const QString& exec) {
    QStringList arguments;
    QString argument;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < exec.size())
                argument += exec.at(++i);
            else
                argument += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments << argument;
            argument.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == QLatin1Char('"'))
                quoted = true;
            else
                argument += c;
        }
    }
    if (quoted)
        return {};
    if (inArgument)
        arguments << argument;
    for (QString& a : arguments)
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

// Whether the session starts the program at `programPath` through the entry in the file `path`: it has an Exec
// line that begins with the program's own arguments, and it is neither hidden nor switched off.
bool startsProgram(const QString& path, const QString& programPath) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QMap<QString, QString> keys = desktopEntryKeys(file.readAll());
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
        keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return false;
    const QStringList wanted = execArguments(unescaped(XdgAutostart::execValue(programPath)));
    const QStringList arguments = execArguments(keys.value(QStringLiteral("Exec")));
    return !wanted.isEmpty() && arguments.mid(0, wanted.size()) == wanted;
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

bool XdgAutostart::hasEntry(const QString& name, const QString& programPath) const {
    // The user's entry of the name, whatever it says, stands in for the machine-wide one.
    const QString userEntry = userEntryPath(name);
    if (QFileInfo::exists(userEntry))
        return startsProgram(userEntry, programPath);
    return startsProgram(entryPath(name), programPath);
}
