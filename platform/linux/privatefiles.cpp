#include "privatefiles.h"

#include "writeall.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

// A new file of this process's own in the folder, named after `name` but hidden and without its suffix, so that
// nobody who lists the folder for `*.desktop` or `WorkDB.asa` takes it for the real thing. -1 when none can be
// made; `path` then says nothing.
int makeOwnFile(const QString& folder, const QString& name, QByteArray& path) {
    path = QFile::encodeName(folder + QStringLiteral("/.") + name + QStringLiteral("-XXXXXX"));
    // mkostemp() makes the file with O_EXCL, which fails on any entry already there, a link included.
    return ::mkostemp(path.data(), O_CLOEXEC);
}

// Writes the file whole and on disk; closes it in any case.
bool fill(int fd, const QByteArray& bytes, mode_t mode) {
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close() is where some file systems report a write that failed late.
    return ::close(fd) == 0 && written;
}

// A rename or link is only lasting once the folder is on disk too.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

FolderState checkFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return FolderState::Missing;
    const bool othersWrite = info.st_mode & S_IWOTH;
    const bool groupWrite = info.st_mode & S_IWGRP;
    if (othersWrite || (groupWrite && info.st_uid != ::geteuid()))
        return FolderState::OpenToOthers;
    if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return FolderState::ReadOnly;
    return FolderState::Fit;
}

void hideFolder(const QString& folder) {
    constexpr mode_t ReadAndSearch = S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    // The folder is opened once and both looked at and changed through that, so the mode is set on the folder whose
    // owner was checked, even if another entry takes its name in between.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & ReadAndSearch))
        ::fchmod(fd, info.st_mode & 07777 & ~ReadAndSearch);
    ::close(fd);
}

bool makeFolder(const QString& folder, mode_t mode) {
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    QString path;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), mode) == 0) {
            // mkdir() leaves out what the umask forbids; a folder made here gets the mode asked for.
            ::chmod(native.constData(), mode);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat info {};
    return ::stat(QFile::encodeName(absolute).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool replaceFile(const QString& folder, const QString& name, const QByteArray& bytes, mode_t mode) {
    QByteArray own;
    const int fd = makeOwnFile(folder, name, own);
    if (fd < 0)
        return false;
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + name);
    if (!fill(fd, bytes, mode) || ::rename(own.constData(), target.constData()) != 0) {
        ::unlink(own.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

Placed placeCopy(const QString& source, const QString& folder, const QString& name) {
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + name);
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0)
        return Placed::AlreadyThere;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return Placed::NoSource;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return Placed::NoSource;

    QByteArray own;
    const int fd = makeOwnFile(folder, name, own);
    if (fd < 0)
        return Placed::Failed;
    if (!fill(fd, bytes, S_IRUSR | S_IWUSR)) {
        ::unlink(own.constData());
        return Placed::Failed;
    }
    Placed placed = Placed::Failed;
    if (::link(own.constData(), target.constData()) == 0) {
        placed = Placed::Made;
    } else if (errno == EEXIST) {
        placed = Placed::AlreadyThere;
    } else if (::renameat2(AT_FDCWD, own.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        // A file system without hard links: the rename that never replaces does the same, and the own name is
        // gone with it.
        syncFolder(folder);
        return Placed::Made;
    } else if (errno == EEXIST) {
        placed = Placed::AlreadyThere;
    }
    ::unlink(own.constData());
    if (placed == Placed::Made)
        syncFolder(folder);
    return placed;
}

bool removeFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

} // namespace PrivateFiles
