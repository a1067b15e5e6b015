#pragma once

#include "autostart.h"

#include <QProcessEnvironment>
#include <QString>

// Machine-wide start with the desktop session: an XDG autostart entry `<name>.desktop` in the autostart folder
// of the first directory of $XDG_CONFIG_DIRS (default /etc/xdg). Writing needs the right to change that folder;
// without it nothing happens and nothing is reported.
class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    void setEntry(const QString& name, const QString& programPath) override;
    void removeEntry(const QString& name) override;

    QString folder() const { return m_folder; }
    QString entryPath(const QString& name) const;

    // The program path as one argument of an Exec line: quoted when it holds blanks or reserved characters,
    // with '%' doubled and the value escapes of the desktop-entry format applied.
    static QString execValue(const QString& programPath);

private:
    QString m_folder;
};
