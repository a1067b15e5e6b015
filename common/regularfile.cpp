/*
 * Opens a file read-only only when it is a regular file, and reads it whole up to a byte limit.
 * The named path is checked with fstatat before opening, and the open descriptor with fstat after,
 * so a name swapped in between is still caught. On any failure no descriptor is kept, and the kind
 * of failure and errno are recorded for failureText. readAll grows its buffer while pread fills
 * it.
 */
#include "regularfile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file whose size fstat() does not tell (as /proc shows them) is read in pieces of this size.
constexpr qint64 FirstPieceBytes = 64 * 1024;

} // namespace

RegularFile::RegularFile(const QString& path) {
    // A relative path is taken against the current directory.
    open(AT_FDCWD, QFile::encodeName(path).constData(), 0);
}

RegularFile::RegularFile(int dirFd, const char* name, int extraFlags) {
    open(dirFd, name, extraFlags);
}

RegularFile::~RegularFile() {
    close();
}

// The moved-from object keeps its failure record but no descriptor, so its destructor closes
// nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_status(other.m_status), m_failure(other.m_failure),
      m_error(other.m_error) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_status = other.m_status;
        m_failure = other.m_failure;
        m_error = other.m_error;
    }
    return *this;
}

void RegularFile::open(int dirFd, const char* name, int extraFlags) {
    const bool noLinks = (extraFlags & O_NOFOLLOW) != 0;
    struct stat named {};
    // Without O_NOFOLLOW in extraFlags a symbolic link is followed and judged by its target.
    if (::fstatat(dirFd, name, &named, noLinks ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        // ENOTDIR means a component of the path is not a directory, so the file counts as missing.
        fail(errno == ENOENT || errno == ENOTDIR ? Failure::Missing : Failure::CannotOpen, errno);
        return;
    }
    if (!S_ISREG(named.st_mode)) {
        fail(Failure::NotRegular, 0);
        return;
    }
    // The name may have been given to a pipe since it was looked at: without O_NONBLOCK its opening would wait for
    // a writer that never comes.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags);
    // With O_NOFOLLOW, ELOOP means the name is a symbolic link, reported as not a regular file.
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            fail(Failure::Missing, error);
        else if (error == ELOOP && noLinks)
            fail(Failure::NotRegular, error);
        else
            fail(Failure::CannotOpen, error);
        return;
    }
    // The descriptor is checked again, because the name may now lead to a different file from the
    // one fstatat saw. The status is cleared on failure so that no figures remain for a file that
    // is not open.
    if (::fstat(fd, &m_status) != 0) {
        const int error = errno;
        ::close(fd);
        m_status = {};
        fail(Failure::CannotOpen, error);
        return;
    }
    if (!S_ISREG(m_status.st_mode)) {
        ::close(fd);
        m_status = {};
        fail(Failure::NotRegular, 0);
        return;
    }
    m_fd = fd;
}

void RegularFile::fail(Failure failure, int error) {
    m_failure = failure;
    m_error = error;
}

// Resetting m_fd to -1 makes a second call, or the destructor after it, do nothing.
void RegularFile::close() {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

QString RegularFile::failureText() const {
    const QString why =
        m_error ? QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(m_error))) : QString();
    switch (m_failure) {
    case Failure::None:
        return QString();
    case Failure::Missing:
        return QStringLiteral("it does not exist");
    case Failure::CannotOpen:
        return QStringLiteral("it cannot be opened") + why;
    case Failure::NotRegular:
        return QStringLiteral("it is not a regular file") + why;
    case Failure::TooLarge:
        return QStringLiteral("it is too large");
    case Failure::CannotRead:
        return QStringLiteral("it cannot be read") + why;
    }
    return QString();
}

std::optional<QByteArray> RegularFile::readAll(qint64 maxBytes) {
    if (!isOpen())
        return std::nullopt;
    // A size over the limit fails before any byte is read.
    if (size() > maxBytes) {
        fail(Failure::TooLarge, 0);
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew past the limit from one that ends there.
    const qsizetype room = qsizetype(maxBytes) + 1;
    // The buffer starts at size() + 1, but no less than 64 KiB and no more than maxBytes + 1. With
    // size() 100 and a 1 MiB limit it starts at 65536 bytes. The spare byte lets the final pread
    // report the end without a resize.
    QByteArray bytes(std::min<qsizetype>(room, std::max<qsizetype>(size() + 1, FirstPieceBytes)), Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= room)
                break;
            // Doubling stops at room, so the buffer never exceeds maxBytes + 1.
            bytes.resize(std::min<qsizetype>(room, 2 * bytes.size()));
        }
        // pread at an explicit offset leaves the file position unchanged.
        const ssize_t got = ::pread(m_fd, bytes.data() + done, std::size_t(bytes.size() - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail(Failure::CannotRead, errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        done += got;
    }
    // Only a file that grew past the limit after the size check fills all of room.
    if (done > maxBytes) {
        fail(Failure::TooLarge, 0);
        return std::nullopt;
    }
    bytes.truncate(done);
    return bytes;
}
