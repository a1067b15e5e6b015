#pragma once

#include "programlocation.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

class Dialogs;

// The user and group databases, as far as the data folder's check needs them: who owns a folder and who else may
// write into it through its group.
class AccountDatabase {
public:
    struct Group {
        QString name;
        QStringList members; // the users the group database lists for it
    };
    virtual ~AccountDatabase() = default;
    virtual std::optional<QString> userName(uid_t user) const = 0;
    virtual std::optional<Group> group(gid_t group) const = 0;
    // The users whose primary group is `group`, who belong to it without being listed.
    virtual QStringList primaryUsers(gid_t group) const = 0;
};

// The system's databases, as the C library's name services give them.
class SystemAccounts : public AccountDatabase {
public:
    std::optional<QString> userName(uid_t user) const override;
    std::optional<Group> group(gid_t group) const override;
    QStringList primaryUsers(gid_t group) const override;
};

// Whether `group` is the private group of `owner`, one that gives no other user a way in: it has the owner's name,
// lists no other member, and is no other user's primary group.
bool isPrivateGroup(const AccountDatabase& accounts, uid_t owner, gid_t group);

// The data folder that both programs of a user share, the first of:
//  - the folder named by the environment variable VARDUNE_HOME;
//  - the program's own folder, when a WorkDB.asa stands beside the program (a portable copy);
//  - vardune/ in the user's data folder $XDG_DATA_HOME, by default ~/.local/share/vardune/.
// The installed data (the empty work database to start from, the busy animation) lies in ../share/vardune-programs/
// from the program's folder, after installing as in the build tree: a folder of the installation's own, never the
// user's data folder, not even when the programs are installed under ~/.local.
class DataFolder : public ProgramLocation {
public:
    enum class Source { Named, Portable, UserData };
    enum class Failure {
        CannotMake,   // the folder cannot be made, or something else has its name
        OpenToOthers, // a user other than its owner could change its files, the members of its group included
        ReadOnly,     // this user cannot write into it
        NoTemplate,   // no work database there, and no installed empty one to start from
        CannotCopy,   // the empty work database could not be put there
    };

    // programPath: the program file, whose folder leads to a portable copy and to the installed data.
    explicit DataFolder(const QString& programPath,
                        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    QString directory() const override { return m_directory; }
    QString filePath() const override { return m_programPath; }
    QString busyAnimation() const override;

    Source source() const { return m_source; }
    QString installedData() const;
    QString templatePath() const;

    // Makes the folder (open to the user alone) and its work database, a copy of the installed empty one, where
    // they are missing. An existing work database is never touched. Nothing when the folder can be used. A folder
    // that anyone but its owner can write into is refused: through its mode for everyone, through its group unless
    // that is the owner's private group, or through an access control list; `accounts` tells the groups apart.
    // The user's data folder under $XDG_DATA_HOME, when it is the user's and not refused, is closed to others'
    // reading too (0755 becomes 0700); a named folder or a portable copy's is the user's choice and keeps its mode.
    std::optional<Failure> prepare(const AccountDatabase& accounts = SystemAccounts()) const;
    // The message for a failure, naming the folder.
    QString failureText(Failure failure) const;

    static inline const QString HomeVariable = QStringLiteral("VARDUNE_HOME");
    static inline const QString WorkDbName = QStringLiteral("WorkDB.asa");
    static inline const QString TemplateName = QStringLiteral("WorkDB-empty.asa");
    static inline const QString BusyAnimationName = QStringLiteral("busy.ani");

private:
    QString m_programPath;
    QString m_programFolder;
    QString m_directory;
    Source m_source = Source::UserData;
};

// Prepares the data folder. Where it cannot be used, says why in a message box under `caption` and returns
// false: the program must not start without its database.
bool openDataFolder(const DataFolder& folder, Dialogs& dialogs, const QString& caption,
                    const AccountDatabase& accounts = SystemAccounts());
