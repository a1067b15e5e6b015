#include "cachefile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CacheFile::CacheFile(int dirFd, const char* name, Look look) {
    // O_NOFOLLOW: a cache folder holds plain files; a link planted there must not lead the reader elsewhere. Only
    // a regular file is read, opened without blocking (a pipe under the name would wait for a writer) and never as
    // a terminal; the reads go no further than its size here. The same rules as RegularFile's, kept here so that
    // the fuzz targets can compile the cache readers alone. Opened without the look, a file that something else
    // took the place of since the listing is still never waited for: a pipe or a folder refuses to be read at an
    // offset, and only a privileged user can make a device.
    m_fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (m_fd >= 0 && look == Look::Now)
        lookAtFile();
}

bool CacheFile::lookAtFile() {
    if (m_fd < 0)
        return m_memory.data() != nullptr;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        m_size = -1;
        return false;
    }
    m_size = st.st_size;
    m_identity = {static_cast<std::uint64_t>(st.st_ino), st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

bool CacheFile::identityOf(int dirFd, const char* name, Identity& identity) {
    // Only what an identity compares is asked for.
    constexpr unsigned Wanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME;
    struct statx st;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, Wanted, &st) != 0 || (st.stx_mask & Wanted) != Wanted ||
        !S_ISREG(st.stx_mode))
        return false;
    identity = {static_cast<std::uint64_t>(st.stx_ino), static_cast<std::int64_t>(st.stx_size),
                static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec};
    return true;
}

CacheFile::CacheFile(std::string_view bytes) : m_memory(bytes.data() ? bytes : std::string_view("", 0)) {
    m_size = static_cast<std::int64_t>(m_memory.size());
}

CacheFile::~CacheFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t CacheFile::readSomeAt(std::int64_t offset, void* buffer, std::size_t length) const {
    // An unknown size (-1) leaves the reads to stop where the file ends.
    if (offset < 0 || (m_size >= 0 && offset >= m_size) || length == 0)
        return 0;
    if (m_size >= 0) {
        const auto available = static_cast<std::uint64_t>(m_size - offset);
        if (length > available)
            length = static_cast<std::size_t>(available);
    }
    if (m_fd < 0) {
        if (m_memory.data() == nullptr)
            return 0;
        std::memcpy(buffer, m_memory.data() + offset, length);
        return length;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, length - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool CacheFile::readAt(std::int64_t offset, void* buffer, std::size_t length) const {
    return length == 0 || readSomeAt(offset, buffer, length) == length;
}
