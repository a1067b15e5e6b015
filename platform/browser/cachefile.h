#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One file of a browser's disk cache, read in small pieces at given offsets: the readers only ever need the
// entry's header, its key and the small records at its end, never the body. Opened from a folder by name, or
// laid over bytes in memory (for the fuzz targets). A file that cannot be opened reads as empty.
class CacheFile {
public:
    // Opens `name` inside the folder open as `dirFd`, for reading only, and looks at it (lookAtFile). A file that
    // the folder's listing has just told to be a plain file may be opened without the look, which is then made
    // only when needed: until then its size is not known (-1), and reads go as far as the file does.
    enum class Look { Now, WhenNeeded };
    CacheFile(int dirFd, const char* name, Look look = Look::Now);
    explicit CacheFile(std::string_view bytes);
    ~CacheFile();
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    bool isOpen() const { return m_fd >= 0 || m_memory.data() != nullptr; }
    // The file's size; -1 before the look at a file opened without it.
    std::int64_t size() const { return m_size; }
    // Looks at the open file (fstat): its size and identity. False, and the file closed, when it is no plain file.
    bool lookAtFile();
    // What tells one version of the file from another: its inode, size and modification time.
    struct Identity {
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    const Identity& identity() const { return m_identity; }
    // The identity of `name` inside the folder open as `dirFd` without opening it; nothing when it is no plain
    // file (gone, a link, a folder).
    static bool identityOf(int dirFd, const char* name, Identity& identity);
    // Reads exactly `length` bytes at `offset`; false when the file is shorter or the read fails.
    bool readAt(std::int64_t offset, void* buffer, std::size_t length) const;
    // Reads up to `length` bytes at `offset` and returns how many were read (0 on failure).
    std::size_t readSomeAt(std::int64_t offset, void* buffer, std::size_t length) const;

private:
    int m_fd = -1;
    std::string_view m_memory;
    std::int64_t m_size = -1;
    Identity m_identity;
};
