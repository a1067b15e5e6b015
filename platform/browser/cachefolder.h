#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// A cache folder held open for one listing or deletion, so that every file is opened relative to it.
class CacheFolder {
public:
    explicit CacheFolder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~CacheFolder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Calls `visit(name, inode, type)` for every name in the folder, in the folder's own order, with the inode
    // number and the file type (DT_REG, DT_FIFO, ...; DT_UNKNOWN where the file system does not tell) that the
    // listing itself gives, so that nothing needs to look at the file to know them.
    template <typename Visit> void forEachEntry(Visit visit) const {
        const int copy = m_fd < 0 ? -1 : ::dup(m_fd);
        if (copy < 0)
            return;
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            ::close(copy);
            return;
        }
        // The copy shares its reading position with the folder's own descriptor: start from the top each time.
        ::rewinddir(dir);
        while (const dirent* e = ::readdir(dir))
            visit(static_cast<const char*>(e->d_name), static_cast<std::uint64_t>(e->d_ino), e->d_type);
        ::closedir(dir);
    }

private:
    int m_fd;
};
