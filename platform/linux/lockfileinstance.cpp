#include "lockfileinstance.h"

#include <QDir>
#include <QFile>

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

} // namespace

LockFileInstance::LockFileInstance(QString directory) : m_directory(std::move(directory)) {}

LockFileInstance::~LockFileInstance() = default;

bool LockFileInstance::acquire(const QString& programName) {
    // The lock file is made exclusively, so a link planted under its name is never written through.
    const QString path = QDir(m_directory).filePath(programName + QStringLiteral(".lock"));
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    makePrivate(path);
    m_lock = std::move(lock);
    return true;
}
