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
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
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

// What tells whether a file changed while it was being copied. The header (the first bytes) carries what moves
// with every transaction that matters to a copy: a database's change counter, a journal's random nonce and record
// count, a write-ahead log's salts, which a restart of the log changes.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    std::int64_t modifiedNanoseconds = 0;
    QByteArray header;
    bool operator==(const Stamp&) const = default;

    // Whether a copy begun at `before` and ended at this stamp is still the state of one moment: the same file
    // with the same header. The size and time move with what cannot make the copy wrong: pages a transaction
    // writes before its commit (the journal holds their old content, and is copied after the file), a log's new
    // frames (copied too, after the file) and the checkpoints that copy committed frames into the file.
    bool sameState(const Stamp& before) const {
        return exists == before.exists && device == before.device && inode == before.inode && header == before.header;
    }
};

constexpr qint64 StampHeaderBytes = 32;

Stamp stampOf(const QString& path) {
    const RegularFile file(path);
    if (!file.isOpen())
        return Stamp{};
    Stamp stamp{true,
                file.status().st_dev,
                file.status().st_ino,
                file.size(),
                std::int64_t(file.status().st_mtim.tv_sec) * 1000000000 + file.status().st_mtim.tv_nsec,
                {}};
    stamp.header.resize(StampHeaderBytes);
    const ssize_t got = ::pread(file.fd(), stamp.header.data(), std::size_t(StampHeaderBytes), 0);
    stamp.header.resize(got > 0 ? qsizetype(got) : 0);
    return stamp;
}

// A database's own header bytes that tell its state: the file format versions (18, 19) and the change counter
// (24 to 27), which moves with every commit outside write-ahead-log mode. The rest of the first page moves with
// checkpoints as well.
Stamp databaseStampOf(const QString& path) {
    Stamp stamp = stampOf(path);
    stamp.header = stamp.header.mid(18, 2) + stamp.header.mid(24, 4);
    return stamp;
}

// A history file may be hundreds of megabytes: copied a chunk at a time, a cancelled reading stops within one.
constexpr qint64 CopyChunkBytes = 4 << 20;
// Below this length a file is copied whatever its blocks on disk: the copy costs little, and a small file may keep
// its bytes in its inode or in blocks it shares.
constexpr qint64 HoleCheckFromBytes = 16 * 1024 * 1024;
// A file with fewer bytes on disk than this part of its length is mostly holes. A file system that compresses keeps
// a database a few times smaller than it is, not this much.
constexpr qint64 MostlyHolesPart = 8;
// What a copy leaves free in the copy folder's file system at least: it is not ours alone.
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

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies the open file up to the size it had when it was opened: a file that grows or shrinks meanwhile is seen
// changed afterwards and copied again. The kernel moves the bytes from file to file (sendfile), without passing
// them through this process; where it cannot, they are read and written.
bool copyFile(const RegularFile& in, const QString& to, const std::atomic<bool>* cancel, QString& error) {
    const QByteArray target = QFile::encodeName(to);
    ::unlink(target.constData());
    // Readable and writable by the owner alone: a copy of someone's history is nobody else's to read, and SQLite
    // must be able to roll back or replay into it.
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        error = errnoText(errno);
        return false;
    }
    const qint64 length = in.size();
    qint64 done = 0;
    bool kernelCopies = true;
    QByteArray chunk;
    bool ok = true;
    for (;;) {
        throwIfCancelled(cancel);
        if (done >= length)
            break;
        const std::size_t want = std::size_t(std::min(CopyChunkBytes, length - done));
        ssize_t got = 0;
        if (kernelCopies) {
            off_t offset = off_t(done);
            got = ::sendfile(out, in.fd(), &offset, want);
            if (got < 0 && (errno == EINVAL || errno == ENOSYS)) {
                kernelCopies = false;
                continue;
            }
        } else {
            if (chunk.isEmpty())
                chunk = QByteArray(CopyChunkBytes, Qt::Uninitialized);
            got = ::pread(in.fd(), chunk.data(), want, off_t(done));
            if (got > 0) {
                for (ssize_t written = 0; written < got;) {
                    const ssize_t n = ::write(out, chunk.constData() + written, std::size_t(got - written));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        got = -1;
                        break;
                    }
                    written += n;
                }
            }
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errnoText(errno);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    ::close(out);
    return ok;
}

// One file to copy, open: the database (no suffix) or a companion.
struct Original {
    QString suffix;
    RegularFile file;
};

std::vector<Stamp> stampsOf(const QString& source, const QStringList& companionSuffixes) {
    std::vector<Stamp> stamps{databaseStampOf(source)};
    for (const QString& suffix : companionSuffixes)
        stamps.push_back(stampOf(source + suffix));
    return stamps;
}

bool sameState(const std::vector<Stamp>& before, const std::vector<Stamp>& after) {
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!after[i].sameState(before[i]))
            return false;
    }
    return true;
}

// Thrown inside the constructor when the copy folder's file system has no room: another place may have some.
struct NoRoom {
    QString detail;
};

// A runtime folder is taken only as the base directory specification asks of it: a folder of this user's that
// nobody else may enter.
bool usableRuntimeFolder(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0 &&
           ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

} // namespace

std::optional<qint64> SqliteCopy::freeSpaceOf(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

QStringList SqliteCopy::copyPlaces() {
    QStringList places;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (usableRuntimeFolder(runtime))
        places << QDir(runtime).canonicalPath();
    const QString temporary = QDir::tempPath();
    if (!places.contains(temporary))
        places << temporary;
    return places;
}

SqliteCopy::SqliteCopy(const QString& source, const QStringList& companionSuffixes, const std::atomic<bool>* cancel,
                       const FreeSpace& freeSpace) {
    const QStringList places = copyPlaces();
    for (qsizetype place = 0;; ++place) {
        try {
            copyInto(places.at(place), source, companionSuffixes, cancel, freeSpace);
            return;
        } catch (const NoRoom& noRoom) {
            m_dir.reset();
            m_lock.close();
            if (place + 1 == places.size())
                throw WorkError(ErrorNumber::BadBrowserFile, noRoom.detail);
        }
    }
}

void SqliteCopy::copyInto(const QString& place, const QString& source, const QStringList& companionSuffixes,
                          const std::atomic<bool>* cancel, const FreeSpace& freeSpace) {
    makeFolder(place, source);
    m_path = m_dir->filePath(QFileInfo(source).fileName());

    // The browser may commit while we copy; a copy taken while nothing moved is consistent, so try a few times.
    // The file is copied before its journal or log: whatever the browser wrote into the file by then, the journal
    // holds the old pages of (until a commit, which changes the file's change counter or the journal's header), or
    // the log holds the committed frames of (until a restart of the log, which changes its header).
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const std::vector<Stamp> before = stampsOf(source, companionSuffixes);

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
            throw NoRoom{QStringLiteral("the browser history file %1 was not copied: the copy needs %2, and the "
                                        "temporary folder %3 has %4 free")
                             .arg(source, sizeText(needed), QFileInfo(m_dir->path()).path(), sizeText(*free))};

        for (const Original& original : originals) {
            QString error;
            if (!copyFile(original.file, m_path + original.suffix, cancel, error))
                throw WorkError(ErrorNumber::BadBrowserFile,
                                original.suffix.isEmpty()
                                    ? QStringLiteral("cannot copy the browser history file %1: %2").arg(source, error)
                                    : QStringLiteral("cannot copy %1: %2").arg(source + original.suffix, error));
        }

        const std::vector<Stamp> after = stampsOf(source, companionSuffixes);
        if (after == before)
            return;
        if (attempt == attempts) {
            if (sameState(before, after))
                return;
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("the browser history file %1 changed every time it was copied").arg(source));
        }
    }
}

void SqliteCopy::makeFolder(const QString& place, const QString& source) {
    // Another process sweeping leftovers may catch a new folder before its lock is taken; then take another one.
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        m_dir.emplace(place + QLatin1Char('/') + FolderPrefix + QStringLiteral("XXXXXX"));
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
    for (const QString& place : copyPlaces())
        removeLeftoversIn(place);
}

void SqliteCopy::removeLeftoversIn(const QString& place) {
    const QDir temp(place);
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
