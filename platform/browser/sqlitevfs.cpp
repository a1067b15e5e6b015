/*
 * Defines two SQLite VFSes and registers both once, on the first call to either name function. The
 * lock-free one serves a main database opened read-only and its write-ahead log from read-only
 * descriptors, and hands nameless temporary files to the default VFS. It records, in a LogSeen
 * owned by the log's LockFreeFile, what SQLite read of the log; logUnchanged() later reaches that
 * file through the connection and compares the log on disk with the record. The no-sync one is a
 * copy of the default VFS whose opens swap in a method table with a do-nothing xSync, and whose
 * deletes skip the folder sync.
 */
#include "sqlitevfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header of a write-ahead log: magic, version, page size, checkpoint sequence, salts and checksum.
constexpr int LogHeaderBytes = 32;

// What SQLite read of a write-ahead log through the lock-free VFS.
struct LogSeen {
    // Kept with the device and inode so logUnchanged() can tell whether the name still leads to
    // the file that was opened.
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    // The size SQLite's recovery was told; -1 before it asked.
    qint64 size = -1;
    // The bytes of the first read at the start of the file, the header.
    QByteArray header;
    // Turns true after the first read at offset 0, so later reads there never replace the header.
    bool headerRead = false;
    // The read that reached furthest into the file, and its bytes.
    qint64 furthestOffset = -1;
    QByteArray furthest;
};

// SQLite allocates szOsFile bytes for each open file and passes them in as a sqlite3_file; base
// comes first so that pointer can be cast to this struct.
struct LockFreeFile {
    sqlite3_file base;
    // Set to -1 on close, so a second close leaves the descriptor alone.
    int fd;
    // Set for a write-ahead log.
    LogSeen* log;
};

sqlite3_vfs* defaultVfs() {
    return sqlite3_vfs_find(nullptr);
}

// Loops until amount bytes are in, retrying interrupted reads. At end of file it stops early and
// still returns true with a smaller got; it returns false only on a read error. E.g. 100 bytes
// asked at offset 4000 of a 4050-byte file give got = 50.
bool readFully(int fd, void* buffer, qint64 amount, qint64 offset, qint64& got) {
    got = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (got < amount) {
        const ssize_t n = ::pread(fd, bytes + got, std::size_t(amount - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

int lockFreeClose(sqlite3_file* file) {
    auto* own = reinterpret_cast<LockFreeFile*>(file);
    if (own->fd >= 0)
        ::close(own->fd);
    own->fd = -1;
    // The file owns the LogSeen that lockFreeOpen made for it.
    delete own->log;
    own->log = nullptr;
    return SQLITE_OK;
}

int lockFreeRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    auto* own = reinterpret_cast<LockFreeFile*>(file);
    qint64 got = 0;
    if (!readFully(own->fd, buffer, amount, offset, got))
        return SQLITE_IOERR_READ;
    if (LogSeen* log = own->log) {
        if (offset == 0 && !log->headerRead) {
            // Trimmed to LogHeaderBytes, so a first read of a whole frame keeps only the 32 header
            // bytes.
            log->header = QByteArray(static_cast<const char*>(buffer), int(std::min<qint64>(got, LogHeaderBytes)));
            log->headerRead = true;
        }
        // The >= lets a later read at the same offset replace the bytes, so the record holds the
        // last read there.
        if (offset >= log->furthestOffset) {
            log->furthestOffset = offset;
            log->furthest = QByteArray(static_cast<const char*>(buffer), int(got));
        }
    }
    // SQLite requires the unread tail of a short read to be zero-filled, and takes
    // SQLITE_IOERR_SHORT_READ as a read past the end rather than a failure.
    if (got < amount) {
        std::memset(static_cast<char*>(buffer) + got, 0, std::size_t(amount - got));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

// Every write and truncate is refused, so SQLite cannot change the database or the log through
// this VFS.
int lockFreeWrite(sqlite3_file*, const void*, int, sqlite3_int64) {
    return SQLITE_READONLY;
}

int lockFreeTruncate(sqlite3_file*, sqlite3_int64) {
    return SQLITE_READONLY;
}

// Nothing is written, so there is nothing to sync.
int lockFreeSync(sqlite3_file*, int) {
    return SQLITE_OK;
}

int lockFreeFileSize(sqlite3_file* file, sqlite3_int64* size) {
    auto* own = reinterpret_cast<LockFreeFile*>(file);
    struct stat info {};
    if (::fstat(own->fd, &info) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = info.st_size;
    // Only the first size asked is kept, the one the log's recovery used; later calls still get
    // fresh sizes from fstat.
    if (own->log && own->log->size < 0)
        own->log->size = info.st_size;
    return SQLITE_OK;
}

// No lock is taken: the connection must not change anything, and the browser's own locks stay its own.
int lockFreeLock(sqlite3_file*, int) {
    return SQLITE_OK;
}

int lockFreeCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}

// SQLite frees the VFSNAME answer with sqlite3_free, hence sqlite3_mprintf. SQLITE_NOTFOUND makes
// SQLite use its defaults for every other op.
int lockFreeFileControl(sqlite3_file*, int op, void* arg) {
    if (op == SQLITE_FCNTL_VFSNAME) {
        *static_cast<char**>(arg) = sqlite3_mprintf("%s", lockFreeVfsName());
        return SQLITE_OK;
    }
    return SQLITE_NOTFOUND;
}

int lockFreeSectorSize(sqlite3_file*) {
    return 4096;
}

int lockFreeDeviceCharacteristics(sqlite3_file*) {
    return 0;
}

// Version 1: no shared memory and no memory mapping.
const sqlite3_io_methods lockFreeMethods = {
    1,
    lockFreeClose,
    lockFreeRead,
    lockFreeWrite,
    lockFreeTruncate,
    lockFreeSync,
    lockFreeFileSize,
    lockFreeLock,
    lockFreeLock,
    lockFreeCheckReservedLock,
    lockFreeFileControl,
    lockFreeSectorSize,
    lockFreeDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Opens a regular file for reading without blocking on a pipe put under its name; -1 for anything else.
int openRegular(const char* name) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the fstat check
    // then rejects it.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int lockFreeOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // Cleared first so that, when the open fails, SQLite does not call xClose on this buffer.
    file->pMethods = nullptr;
    // SQLite's temporary files have no name and are nobody else's: the default VFS makes and removes them.
    if (!name) {
        sqlite3_vfs* fallback = defaultVfs();
        return fallback->xOpen(fallback, name, file, flags, outFlags);
    }
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const bool log = (flags & SQLITE_OPEN_WAL) != 0;
    // The database is opened read-only by its connection; a log SQLite would open for writing, and gets it
    // read-only. Nothing else is opened, nor made.
    if (!(database && (flags & SQLITE_OPEN_READONLY)) && !log)
        return SQLITE_CANTOPEN;
    const int fd = openRegular(name);
    if (fd < 0)
        return SQLITE_CANTOPEN;
    auto* own = reinterpret_cast<LockFreeFile*>(file);
    own->fd = fd;
    own->log = nullptr;
    if (log) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            return SQLITE_CANTOPEN;
        }
        // Uses nothrow new because no C++ exception may cross back into SQLite's C code; a failed
        // allocation becomes SQLITE_NOMEM.
        own->log = new (std::nothrow) LogSeen;
        if (!own->log) {
            ::close(fd);
            return SQLITE_NOMEM;
        }
        own->log->path = name;
        own->log->device = info.st_dev;
        own->log->inode = info.st_ino;
    }
    if (outFlags)
        *outFlags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    file->pMethods = &lockFreeMethods;
    return SQLITE_OK;
}

// Nothing is ever removed; SQLite gets a delete error instead.
int lockFreeDelete(sqlite3_vfs*, const char*, int) {
    return SQLITE_IOERR_DELETE;
}

// Name lookups, randomness, sleep and time are left to the default VFS.
int lockFreeAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    sqlite3_vfs* fallback = defaultVfs();
    return fallback->xAccess(fallback, name, flags, result);
}

int lockFreeFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_vfs* fallback = defaultVfs();
    return fallback->xFullPathname(fallback, name, size, out);
}

int lockFreeRandomness(sqlite3_vfs*, int size, char* out) {
    sqlite3_vfs* fallback = defaultVfs();
    return fallback->xRandomness(fallback, size, out);
}

int lockFreeSleep(sqlite3_vfs*, int microseconds) {
    sqlite3_vfs* fallback = defaultVfs();
    return fallback->xSleep(fallback, microseconds);
}

int lockFreeCurrentTime(sqlite3_vfs*, double* now) {
    sqlite3_vfs* fallback = defaultVfs();
    return fallback->xCurrentTime(fallback, now);
}

int lockFreeGetLastError(sqlite3_vfs*, int size, char* out) {
    sqlite3_vfs* fallback = defaultVfs();
    return fallback->xGetLastError ? fallback->xGetLastError(fallback, size, out) : 0;
}

int lockFreeCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    sqlite3_vfs* fallback = defaultVfs();
    if (fallback->iVersion >= 2 && fallback->xCurrentTimeInt64)
        return fallback->xCurrentTimeInt64(fallback, now);
    // A default VFS below version 2 gives only a fractional Julian day; multiplied by 86400000 it
    // becomes the milliseconds SQLite expects here.
    double day = 0;
    const int rc = fallback->xCurrentTime(fallback, &day);
    *now = sqlite3_int64(day * 86400000.0);
    return rc;
}

// mxPathname and szOsFile stay 0 here and are filled from the default VFS at registration; the
// dynamic-loading entries are null.
sqlite3_vfs lockFreeVfs = {
    2,
    0,
    0,
    nullptr,
    "vardune-lockfree",
    nullptr,
    lockFreeOpen,
    lockFreeDelete,
    lockFreeAccess,
    lockFreeFullPathname,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    lockFreeRandomness,
    lockFreeSleep,
    lockFreeCurrentTime,
    lockFreeGetLastError,
    lockFreeCurrentTimeInt64,
    nullptr,
    nullptr,
    nullptr,
};

// The default VFS's own file methods with a sync that does nothing, one table for each table it uses.
const sqlite3_io_methods* noSyncMethodsFor(const sqlite3_io_methods* methods) {
    // Each distinct original table gets one modified copy, which later opens find again. The mutex
    // guards the list when several threads open files at once. The static list is never cleared,
    // so open files can keep pointing into it.
    static std::mutex guard;
    static std::vector<std::pair<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>>> tables;
    const std::lock_guard<std::mutex> lock(guard);
    for (const auto& [original, changed] : tables) {
        if (original == methods)
            return changed.get();
    }
    auto changed = std::make_unique<sqlite3_io_methods>(*methods);
    // A lambda with no captures converts to the plain function pointer that xSync needs.
    changed->xSync = [](sqlite3_file*, int) { return SQLITE_OK; };
    tables.emplace_back(methods, std::move(changed));
    return tables.back().second.get();
}

sqlite3_vfs noSyncVfs;

int noSyncOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* fallback = defaultVfs();
    const int rc = fallback->xOpen(fallback, name, file, flags, outFlags);
    // A failed open may leave pMethods null, and then there is nothing to swap.
    if (file->pMethods)
        file->pMethods = noSyncMethodsFor(file->pMethods);
    return rc;
}

int noSyncDelete(sqlite3_vfs*, const char* name, int) {
    // Nor is the folder synced after a removal.
    sqlite3_vfs* fallback = defaultVfs();
    // Passing 0 as the dirSync flag means no folder sync follows the delete.
    return fallback->xDelete(fallback, name, 0);
}

void registerVfses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Makes sure the library is set up before the default VFS is looked up.
        sqlite3_initialize();
        sqlite3_vfs* fallback = defaultVfs();
        lockFreeVfs.mxPathname = fallback->mxPathname;
        // Nameless temporary files are opened by the default VFS into buffers sized by this VFS,
        // so each buffer must fit the default's file struct as well as LockFreeFile.
        lockFreeVfs.szOsFile = std::max<int>(fallback->szOsFile, int(sizeof(LockFreeFile)));
        // Registered with 0, so the default VFS stays the default.
        sqlite3_vfs_register(&lockFreeVfs, 0);
        // Everything but opening and deleting is the default VFS's own, which finds its settings in pAppData.
        noSyncVfs = *fallback;
        noSyncVfs.pNext = nullptr;
        noSyncVfs.zName = "vardune-nosync";
        noSyncVfs.xOpen = noSyncOpen;
        noSyncVfs.xDelete = noSyncDelete;
        sqlite3_vfs_register(&noSyncVfs, 0);
    });
}

} // namespace

const char* lockFreeVfsName() {
    registerVfses();
    return lockFreeVfs.zName;
}

const char* noSyncVfsName() {
    registerVfses();
    return noSyncVfs.zName;
}

bool logUnchanged(sqlite3* db) {
    sqlite3_file* file = nullptr;
    // The pMethods check proves the journal was opened by lockFreeOpen, so the cast below is
    // valid; a journal from any other VFS gives false.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &lockFreeMethods)
        return false;
    const auto* own = reinterpret_cast<const LockFreeFile*>(file);
    const LogSeen* log = own->log;
    // False when no log was opened, or when SQLite never asked the log's size.
    if (!log || log->size < 0)
        return false;
    struct stat named {};
    struct stat opened {};
    if (::stat(log->path.constData(), &named) != 0 || ::fstat(own->fd, &opened) != 0 || named.st_dev != log->device ||
        named.st_ino != log->inode || opened.st_size != log->size)
        return false;
    // Reads the same span again from the open descriptor. It fails if the file is now too short to
    // give every byte, or if any byte differs.
    const auto sameBytes = [&](qint64 offset, const QByteArray& seen) {
        QByteArray now(seen.size(), Qt::Uninitialized);
        qint64 got = 0;
        return readFully(own->fd, now.data(), now.size(), offset, got) && got == now.size() && now == seen;
    };
    if (log->headerRead && !sameBytes(0, log->header))
        return false;
    return log->furthestOffset < 0 || sameBytes(log->furthestOffset, log->furthest);
}
