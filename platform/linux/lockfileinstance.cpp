#include "lockfileinstance.h"

#include "writeproblem.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <cerrno>

#include <signal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// QLockFile makes its file for everyone to read, as far as the umask lets it; in the data folder it is the user's
// alone. The file was just made exclusively, so it is no link; O_NOFOLLOW keeps it that way.
void makePrivate(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

// Whether the lock was left by a process of this computer that no longer runs.
bool heldByTheDead(const QLockFile& lock) {
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) && pid > 0 && host == QSysInfo::machineHostName() &&
           ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

LockFileInstance::LockFileInstance(QString directory) : m_directory(std::move(directory)) {}

LockFileInstance::~LockFileInstance() = default;

bool LockFileInstance::acquire(const QString& programName) {
    // The lock file is made exclusively, so a link planted under its name is never written through.
    const QString path = QDir(m_directory).filePath(programName + QStringLiteral(".lock"));
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    m_failure.clear();
    if (!lock->tryLock(0)) {
        // Held by a running copy, or not made at all: a full disk or a read-only folder is no running copy. Nor
        // is the lock of a copy that died, which could not be taken over for the same reasons.
        const QString cause = writeProblem(path);
        if (lock->error() != QLockFile::LockFailedError || (heldByTheDead(*lock) && !cause.isEmpty()))
            m_failure =
                QStringLiteral("无法建立锁文件[%1]（%2），程序无法启动！")
                    .arg(QDir::toNativeSeparators(path), cause.isEmpty() ? QStringLiteral("文件夹不能写入") : cause);
        return false;
    }
    makePrivate(path);
    m_lock = std::move(lock);
    return true;
}
