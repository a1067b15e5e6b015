#include "xdgautostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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
}

QString XdgAutostart::entryPath(const QString& name) const {
    return m_folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

QString XdgAutostart::execValue(const QString& programPath) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : programPath) {
        if (reserved.contains(c)) {
            quote = true;
            break;
        }
    }
    QString argument;
    if (quote) {
        argument += QLatin1Char('"');
        for (const QChar c : programPath) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = programPath;
    }
    // A lone '%' would start a field code.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The string escapes of a value apply on top of the quoting.
    QString value;
    for (const QChar c : argument) {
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

void XdgAutostart::setEntry(const QString& name, const QString& programPath) {
    if (!QDir().mkpath(m_folder))
        return;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nExec=") +
                         execValue(programPath) + QLatin1Char('\n');
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    // A machine-wide entry must be readable by every user, whatever the writer's umask.
    if (file.commit())
        QFile::setPermissions(entryPath(name),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

void XdgAutostart::removeEntry(const QString& name) {
    QFile::remove(entryPath(name));
}
