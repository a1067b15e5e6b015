#include "datafolder.h"

#include "dialogs.h"
#include "privatefiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The messages of a data folder that cannot be used; %1 is the folder.
const QString CannotMakeText = QStringLiteral("无法建立数据文件夹“%1”，统计数据无法保存，程序将退出！");
const QString OpenToOthersText =
    QStringLiteral("数据文件夹“%1”可以被其他用户改写，为保护统计数据，程序不使用这个文件夹。"
                   "请把它改为只有自己可以写入（例如执行 chmod go-w）后再启动本程序。");
const QString ReadOnlyText = QStringLiteral("数据文件夹“%1”无法写入，统计数据无法保存，程序将退出！");
// %2 is the empty work database that should have been installed.
const QString NoTemplateText = QStringLiteral("没有找到空数据库文件“%2”，无法在数据文件夹“%1”中建立数据库文件"
                                              "[WorkDB.asa]，程序将退出！请重新安装本程序。");
const QString CannotCopyText = QStringLiteral("无法在数据文件夹“%1”中建立数据库文件[WorkDB.asa]，程序将退出！");

QString absolute(const QString& path) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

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
    return QDir::cleanPath(m_programFolder + QStringLiteral("/../share/vardune"));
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

std::optional<DataFolder::Failure> DataFolder::prepare() const {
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
        break;
    }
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

bool openDataFolder(const DataFolder& folder, Dialogs& dialogs, const QString& caption) {
    const std::optional<DataFolder::Failure> failure = folder.prepare();
    if (!failure)
        return true;
    dialogs.inform(folder.failureText(*failure), caption, MessageIcon::Information);
    return false;
}
