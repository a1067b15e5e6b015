#include "sqlitecopy.h"

#include "historydatabase.h"
#include "workerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString FolderPrefix = QStringLiteral("vardune-copy-");
const QString LockName = QStringLiteral(".owner.lock");

bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// What tells whether a file changed while it was being copied.
struct Stamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? Stamp{true, info.size(), info.lastModified()} : Stamp{};
}

// A history file may be hundreds of megabytes: copied a chunk at a time, a cancelled reading stops within one.
constexpr qint64 CopyChunkBytes = 1 << 20;

bool copyFile(const QString& from, const QString& to, const std::atomic<bool>* cancel, QString& error) {
    QFile::remove(to);
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = out.errorString();
        return false;
    }
    QByteArray chunk(CopyChunkBytes, Qt::Uninitialized);
    for (;;) {
        throwIfCancelled(cancel);
        const qint64 got = in.read(chunk.data(), chunk.size());
        if (got < 0) {
            error = in.errorString();
            return false;
        }
        if (got == 0)
            break;
        if (out.write(chunk.constData(), got) != got) {
            error = out.errorString();
            return false;
        }
    }
    if (!out.flush()) {
        error = out.errorString();
        return false;
    }
    // The copy must be writable for SQLite to roll back or replay into it.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace

SqliteCopy::SqliteCopy(const QString& source, const QStringList& companionSuffixes, const std::atomic<bool>* cancel) {
    makeFolder(source);
    m_path = m_dir->filePath(QFileInfo(source).fileName());

    // The browser may commit while we copy; a copy taken while nothing moved is consistent, so try a few times.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::vector<Stamp> before;
        before.push_back(stampOf(source));
        for (const QString& suffix : companionSuffixes)
            before.push_back(stampOf(source + suffix));

        QString error;
        if (!copyFile(source, m_path, cancel, error))
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("cannot copy the browser history file %1: %2").arg(source, error));
        for (const QString& suffix : companionSuffixes) {
            QFile::remove(m_path + suffix);
            // A journal that vanished in the meantime simply belongs to a finished transaction.
            if (QFileInfo::exists(source + suffix) && !copyFile(source + suffix, m_path + suffix, cancel, error) &&
                QFileInfo::exists(source + suffix))
                throw WorkError(ErrorNumber::BadBrowserFile,
                                QStringLiteral("cannot copy %1: %2").arg(source + suffix, error));
        }

        std::vector<Stamp> after;
        after.push_back(stampOf(source));
        for (const QString& suffix : companionSuffixes)
            after.push_back(stampOf(source + suffix));
        if (after == before || attempt == attempts)
            return;
    }
}

void SqliteCopy::makeFolder(const QString& source) {
    // Another process sweeping leftovers may catch a new folder before its lock is taken; then take another one.
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        m_dir.emplace(QDir::tempPath() + QLatin1Char('/') + FolderPrefix + QStringLiteral("XXXXXX"));
        if (!m_dir->isValid())
            throw WorkError(
                ErrorNumber::BadBrowserFile,
                QStringLiteral("cannot make a temporary folder to read %1: %2").arg(source, m_dir->errorString()));
        m_lock.close();
        m_lock.setFileName(m_dir->filePath(LockName));
        if (m_lock.open(QIODevice::ReadWrite | QIODevice::NewOnly) &&
            ::flock(m_lock.handle(), LOCK_EX | LOCK_NB) == 0 &&
            sameFile(m_lock.handle(), QFile::encodeName(m_lock.fileName())))
            return;
    }
    throw WorkError(ErrorNumber::BadBrowserFile,
                    QStringLiteral("cannot hold a temporary folder to read %1").arg(source));
}

void SqliteCopy::removeLeftovers() {
    const QDir temp(QDir::tempPath());
    const QFileInfoList folders = temp.entryInfoList(
        {FolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders) {
        if (folder.ownerId() != ::geteuid())
            continue;
        // A folder still without its lock file is locked here first, so that its maker sees it taken and moves on.
        const QByteArray lockPath = QFile::encodeName(QDir(folder.filePath()).filePath(LockName));
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0)
            continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && sameFile(lock, lockPath))
            QDir(folder.filePath()).removeRecursively();
        ::close(lock);
    }
}
