#include "sqlitecopy.h"

#include "historydatabase.h"
#include "regularfile.h"
#include "workerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
// Below this length a file is copied whatever its blocks on disk: the copy costs little, and a small file may keep
// its bytes in its inode or in blocks it shares.
constexpr qint64 HoleCheckFromBytes = 16 * 1024 * 1024;
// A file with fewer bytes on disk than this part of its length is mostly holes. A file system that compresses keeps
// a database a few times smaller than it is, not this much.
constexpr qint64 MostlyHolesPart = 8;
// What a copy leaves free in the temporary folder's file system at least: it is not ours alone.
constexpr qint64 SpareBytes = 16 * 1024 * 1024;

QString sizeText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes);
}

// Why the open file is no file to copy; empty when it is one.
QString implausibility(const RegularFile& file) {
    const qint64 length = file.size();
    const qint64 onDisk = qint64(file.status().st_blocks) * 512;
    if (length < HoleCheckFromBytes || onDisk >= length / MostlyHolesPart)
        return QString();
    return QStringLiteral("it is %1 long, but only %2 of it is on disk").arg(sizeText(length), sizeText(onDisk));
}

// Copies the open file up to the size it had when it was opened: a file that grows or shrinks meanwhile is seen
// changed afterwards and copied again.
bool copyFile(const RegularFile& in, const QString& to, const std::atomic<bool>* cancel, QString& error) {
    QFile::remove(to);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = out.errorString();
        return false;
    }
    QByteArray chunk(CopyChunkBytes, Qt::Uninitialized);
    const qint64 length = in.size();
    qint64 done = 0;
    for (;;) {
        throwIfCancelled(cancel);
        if (done >= length)
            break;
        const ssize_t got =
            ::pread(in.fd(), chunk.data(), std::size_t(std::min(CopyChunkBytes, length - done)), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (got == 0)
            break;
        if (out.write(chunk.constData(), got) != got) {
            error = out.errorString();
            return false;
        }
        done += got;
    }
    if (!out.flush()) {
        error = out.errorString();
        return false;
    }
    // The copy must be writable for SQLite to roll back or replay into it.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// One file to copy, open: the database (no suffix) or a companion.
struct Original {
    QString suffix;
    RegularFile file;
};

} // namespace

std::optional<qint64> SqliteCopy::freeSpaceOf(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

SqliteCopy::SqliteCopy(const QString& source, const QStringList& companionSuffixes, const std::atomic<bool>* cancel,
                       const FreeSpace& freeSpace) {
    makeFolder(source);
    m_path = m_dir->filePath(QFileInfo(source).fileName());

    // The browser may commit while we copy; a copy taken while nothing moved is consistent, so try a few times.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::vector<Stamp> before;
        before.push_back(stampOf(source));
        for (const QString& suffix : companionSuffixes)
            before.push_back(stampOf(source + suffix));

        // The last attempt's files go first: the room is measured without them, and no more than one copy of a
        // file is ever there.
        QFile::remove(m_path);
        for (const QString& suffix : companionSuffixes)
            QFile::remove(m_path + suffix);

        std::vector<Original> originals;
        RegularFile database(source);
        if (!database.isOpen())
            throw WorkError(
                ErrorNumber::BadBrowserFile,
                QStringLiteral("cannot copy the browser history file %1: %2").arg(source, database.failureText()));
        originals.push_back({QString(), std::move(database)});
        for (const QString& suffix : companionSuffixes) {
            RegularFile companion(source + suffix);
            // A journal that is not there (or went in the meantime) simply belongs to a finished transaction.
            if (companion.failure() == RegularFile::Failure::Missing)
                continue;
            if (!companion.isOpen())
                throw WorkError(ErrorNumber::BadBrowserFile,
                                QStringLiteral("cannot copy %1: %2").arg(source + suffix, companion.failureText()));
            originals.push_back({suffix, std::move(companion)});
        }

        qint64 needed = 0;
        for (const Original& original : originals) {
            if (const QString why = implausibility(original.file); !why.isEmpty())
                throw WorkError(ErrorNumber::BadBrowserFile,
                                QStringLiteral("the browser history file %1 was not copied: %2")
                                    .arg(source + original.suffix, why));
            needed += original.file.size();
        }
        if (const std::optional<qint64> free = freeSpace(m_dir->path()); free && *free < needed + SpareBytes)
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("the browser history file %1 was not copied: the copy needs %2, and the "
                                           "temporary folder %3 has %4 free")
                                .arg(source, sizeText(needed), QFileInfo(m_dir->path()).path(), sizeText(*free)));

        for (const Original& original : originals) {
            QString error;
            if (!copyFile(original.file, m_path + original.suffix, cancel, error))
                throw WorkError(ErrorNumber::BadBrowserFile,
                                original.suffix.isEmpty()
                                    ? QStringLiteral("cannot copy the browser history file %1: %2").arg(source, error)
                                    : QStringLiteral("cannot copy %1: %2").arg(source + original.suffix, error));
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
