#include "datafolder.h"

#include "dialogs.h"
#include "privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The messages of a data folder that cannot be used; %1 is the folder.
const QString CannotMakeText = QStringLiteral("无法建立数据文件夹“%1”，统计数据无法保存，程序将退出！");
const QString OpenToOthersText = QStringLiteral(
    "数据文件夹“%1”可以被其他用户改写，为保护统计数据，程序不使用这个文件夹。"
    "除了文件夹的所有者，任何用户都不能写入它：同组的用户（与所有者同名、没有其他成员的私人用户组除外）"
    "和访问控制列表（ACL）中的用户也不行。请把它改为只有自己可以写入（例如执行 chmod go-w）后再启动本程序。");
const QString ReadOnlyText = QStringLiteral("数据文件夹“%1”无法写入，统计数据无法保存，程序将退出！");
// %2 is the empty work database that should have been installed.
const QString NoTemplateText = QStringLiteral("没有找到空数据库文件“%2”，无法在数据文件夹“%1”中建立数据库文件"
                                              "[WorkDB.asa]，程序将退出！请重新安装本程序。");
const QString CannotCopyText = QStringLiteral("无法在数据文件夹“%1”中建立数据库文件[WorkDB.asa]，程序将退出！");

QString absolute(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The buffer size the C library suggests for one entry of the user or group database.
std::size_t entryBufferSize(int name) {
    const long size = ::sysconf(name);
    return size > 0 ? std::size_t(size) : std::size_t(16384);
}

// The folder's POSIX access control list as Linux keeps it in the attribute "system.posix_acl_access": a
// little-endian version 2, then eight bytes an entry (a tag, the permissions, an id). Nothing when the folder has
// none beyond its mode.
std::optional<QByteArray> accessControlList(const QByteArray& path) {
    static const char* const name = "system.posix_acl_access";
    for (;;) {
        const ssize_t size = ::getxattr(path.constData(), name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray bytes(size, Qt::Uninitialized);
        const ssize_t read = ::getxattr(path.constData(), name, bytes.data(), std::size_t(bytes.size()));
        // A list that grew between the two looks is read again.
        if (read < 0 && errno == ERANGE)
            continue;
        if (read < 0)
            return std::nullopt;
        bytes.truncate(read);
        return bytes;
    }
}

constexpr quint16 AclUser = 0x02;
constexpr quint16 AclOwningGroup = 0x04;
constexpr quint16 AclGroup = 0x08;
constexpr quint16 AclMask = 0x10;
constexpr quint16 AclWrite = 0x02;

// Whether a user other than the folder's owner can add, remove or rename its entries through its group or its
// access control list; write for everyone is PrivateFiles::checkFolder()'s to refuse.
bool writableByOthers(const QString& folder, const AccountDatabase& accounts) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return true;
    const std::optional<QByteArray> acl = accessControlList(path);
    if (!acl)
        return (info.st_mode & S_IWGRP) && !isPrivateGroup(accounts, info.st_uid, info.st_gid);
    // A list of another version or length is not guessed at.
    const char* data = acl->constData();
    if (acl->size() < 4 || (acl->size() - 4) % 8 != 0 || qFromLittleEndian<quint32>(data) != 2)
        return true;
    // With a list, what a named user or group or the owning group may do is cut to its mask (the mode's group
    // bits).
    const auto entry = [&](qsizetype at) {
        return std::pair{qFromLittleEndian<quint16>(data + at), qFromLittleEndian<quint16>(data + at + 2)};
    };
    for (qsizetype at = 4; at < acl->size(); at += 8) {
        if (entry(at).first == AclMask && !(entry(at).second & AclWrite))
            return false;
    }
    for (qsizetype at = 4; at < acl->size(); at += 8) {
        const auto [tag, permissions] = entry(at);
        const quint32 id = qFromLittleEndian<quint32>(data + at + 4);
        if (!(permissions & AclWrite))
            continue;
        if ((tag == AclUser && id != info.st_uid) || (tag == AclGroup && !isPrivateGroup(accounts, info.st_uid, id)) ||
            (tag == AclOwningGroup && !isPrivateGroup(accounts, info.st_uid, info.st_gid)))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> SystemAccounts::userName(uid_t user) const {
    std::vector<char> buffer(entryBufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return QString::fromLocal8Bit(found->pw_name);
}

std::optional<AccountDatabase::Group> SystemAccounts::group(gid_t group) const {
    std::vector<char> buffer(entryBufferSize(_SC_GETGR_R_SIZE_MAX));
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    Group result{QString::fromLocal8Bit(found->gr_name), {}};
    for (char** member = found->gr_mem; member && *member; ++member)
        result.members << QString::fromLocal8Bit(*member);
    return result;
}

QStringList SystemAccounts::primaryUsers(gid_t group) const {
    QStringList users;
    std::vector<char> buffer(entryBufferSize(_SC_GETPW_R_SIZE_MAX));
    passwd entry{};
    passwd* found = nullptr;
    ::setpwent();
    for (;;) {
        const int failure = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (failure == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (failure != 0 || !found)
            break;
        if (found->pw_gid == group)
            users << QString::fromLocal8Bit(found->pw_name);
    }
    ::endpwent();
    return users;
}

bool isPrivateGroup(const AccountDatabase& accounts, uid_t owner, gid_t group) {
    const std::optional<QString> ownerName = accounts.userName(owner);
    const std::optional<AccountDatabase::Group> found = accounts.group(group);
    if (!ownerName || !found || found->name != *ownerName)
        return false;
    const auto othersThan = [&](const QStringList& users) {
        return std::any_of(users.begin(), users.end(), [&](const QString& user) { return user != *ownerName; });
    };
    return !othersThan(found->members) && !othersThan(accounts.primaryUsers(group));
}

DataFolder::DataFolder(const QString& programPath, const QProcessEnvironment& env)
    : m_programPath(programPath), m_programFolder(QFileInfo(programPath).absolutePath()) {
    const QString named = env.value(HomeVariable);
    if (!named.isEmpty()) {
        m_source = Source::Named;
        m_directory = absolute(named);
        return;
    }
    if (QFileInfo::exists(m_programFolder + QLatin1Char('/') + WorkDbName)) {
        m_source = Source::Portable;
        m_directory = m_programFolder;
        return;
    }
    // A relative $XDG_DATA_HOME is invalid and passed over.
    QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (!QDir::isAbsolutePath(dataHome)) {
        QString home = env.value(QStringLiteral("HOME"));
        if (home.isEmpty())
            home = QDir::homePath();
        dataHome = home + QStringLiteral("/.local/share");
    }
    m_source = Source::UserData;
    m_directory = QDir::cleanPath(dataHome + QStringLiteral("/vardune"));
}

QString DataFolder::installedData() const {
    return QDir::cleanPath(m_programFolder + QStringLiteral("/../share/vardune-programs"));
}

QString DataFolder::templatePath() const {
    return installedData() + QLatin1Char('/') + TemplateName;
}

QString DataFolder::busyAnimation() const {
    const QString installed = installedData() + QLatin1Char('/') + BusyAnimationName;
    for (const QString& path : {m_directory + QLatin1Char('/') + BusyAnimationName, installed,
                                m_programFolder + QLatin1Char('/') + BusyAnimationName}) {
        if (QFileInfo::exists(path))
            return path;
    }
    return installed;
}

std::optional<DataFolder::Failure> DataFolder::prepare(const AccountDatabase& accounts) const {
    using PrivateFiles::FolderState;
    FolderState state = PrivateFiles::checkFolder(m_directory);
    if (state == FolderState::Missing) {
        if (!PrivateFiles::makeFolder(m_directory, S_IRWXU))
            return Failure::CannotMake;
        state = PrivateFiles::checkFolder(m_directory);
    }
    switch (state) {
    case FolderState::Missing:
        return Failure::CannotMake;
    case FolderState::OpenToOthers:
        return Failure::OpenToOthers;
    case FolderState::ReadOnly:
        return Failure::ReadOnly;
    case FolderState::Fit:
        if (writableByOthers(m_directory, accounts))
            return Failure::OpenToOthers;
        break;
    }
    // An earlier installation under ~/.local made this folder for its own data, open for everyone to read. The
    // folder the programs name themselves holds the user's files alone; a named folder or the program's own folder
    // may hold other things that others are meant to read, such as the programs of a portable copy.
    if (m_source == Source::UserData)
        PrivateFiles::hideFolder(m_directory);
    switch (PrivateFiles::placeCopy(templatePath(), m_directory, WorkDbName)) {
    case PrivateFiles::Placed::Made:
    case PrivateFiles::Placed::AlreadyThere:
        return std::nullopt;
    case PrivateFiles::Placed::NoSource:
        return Failure::NoTemplate;
    case PrivateFiles::Placed::Failed:
        break;
    }
    return Failure::CannotCopy;
}

QString DataFolder::failureText(Failure failure) const {
    switch (failure) {
    case Failure::CannotMake:
        return CannotMakeText.arg(m_directory);
    case Failure::OpenToOthers:
        return OpenToOthersText.arg(m_directory);
    case Failure::ReadOnly:
        return ReadOnlyText.arg(m_directory);
    case Failure::NoTemplate:
        return NoTemplateText.arg(m_directory, templatePath());
    case Failure::CannotCopy:
        break;
    }
    return CannotCopyText.arg(m_directory);
}

bool openDataFolder(const DataFolder& folder, Dialogs& dialogs, const QString& caption,
                    const AccountDatabase& accounts) {
    const std::optional<DataFolder::Failure> failure = folder.prepare(accounts);
    if (!failure)
        return true;
    dialogs.inform(folder.failureText(*failure), caption, MessageIcon::Information);
    return false;
}
