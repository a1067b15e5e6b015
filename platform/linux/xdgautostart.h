#pragma once

#include "autostart.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// Start with the desktop session through an XDG autostart entry `<name>.desktop`. The machine-wide entry, in the
// autostart folder of the first directory of $XDG_CONFIG_DIRS (default /etc/xdg), comes first; where it cannot be
// written (any user but root), the entry goes into the user's own $XDG_CONFIG_HOME/autostart (default
// ~/.config/autostart). The desktop takes a user's entry in place of a machine-wide one of the same name, so a
// machine-wide entry that the user cannot remove is overridden by a user's entry marked Hidden. Entries are
// written only into folders that no other user can change, and never through a link.
class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    bool setEntry(const QString& name, const QString& programPath) override;
    bool removeEntry(const QString& name) override;
    // Looks where setEntry writes: the user's entry when there is one, else the machine-wide one. An entry starts the
    // program when its Exec line starts it (with or without further arguments) and it is neither Hidden nor turned
    // off by X-GNOME-Autostart-enabled=false.
    bool hasEntry(const QString& name, const QString& programPath) const override;

    QString folder() const { return m_folder; }
    QString userFolder() const { return m_userFolder; }
    QString entryPath(const QString& name) const;
    QString userEntryPath(const QString& name) const;

    // The Exec value that starts the program at `programPath`: the path quoted when it holds blanks or reserved
    // characters, '%' doubled and the value escapes of the desktop-entry format applied. A path with '%' is started
    // by /bin/sh, since GLib looks for the program named by the first word before it turns "%%" into "%".
    static QString execValue(const QString& programPath);
    static QByteArray entryText(const QString& name, const QString& programPath);
    static QByteArray hiddenEntryText(const QString& name);

private:
    QString m_folder;
    QString m_userFolder;
};
