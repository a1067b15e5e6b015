#include "inplaceread.h"

#include "historydatabase.h"
#include "regularfile.h"
#include "sqlitevfs.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// What tells whether a file changed. The modification time alone can miss a write: it moves in clock ticks of
// several milliseconds, and a page rewritten in place keeps the size. The change counter in the database header
// (bytes 24 to 27) moves with every transaction that a rollback-journal database commits.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::array<char, 4> changeCounter{};
    // The file format's read and write versions (bytes 18 and 19): 2 and 2 in write-ahead-log mode.
    std::array<char, 2> versions{};
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const QString& path) {
    Stamp stamp;
    const RegularFile file(path);
    struct stat info = file.status();
    // A file that cannot be opened (or is no regular file, which is never opened) is compared by what stat()
    // tells, which is all there is.
    if (!file.isOpen() && ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
    if (file.isOpen()) {
        char header[28] = {};
        if (::pread(file.fd(), header, sizeof header, 0) == ssize_t(sizeof header)) {
            std::memcpy(stamp.changeCounter.data(), header + 24, stamp.changeCounter.size());
            std::memcpy(stamp.versions.data(), header + 18, stamp.versions.size());
        }
    }
    return stamp;
}

// Whether a side file holds pages the file itself does not show. A rollback journal counts only with a valid
// header: a browser that keeps its journal between transactions (exclusive locking) zeroes the header at each
// commit, which leaves nothing to roll back. A write-ahead log with any content holds committed pages.
bool holdsPages(const QString& side, const Stamp& stamp) {
    if (!stamp.exists || stamp.size == 0)
        return false;
    if (!side.endsWith(QLatin1String("-journal")))
        return true;
    static constexpr unsigned char JournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const RegularFile journal(side);
    if (!journal.isOpen())
        return true;
    unsigned char header[8] = {};
    const ssize_t got = ::pread(journal.fd(), header, sizeof header, 0);
    // Shorter than a header: SQLite would find nothing in it to roll back either.
    if (got >= 0 && got < ssize_t(sizeof header))
        return false;
    return got < 0 || std::memcmp(header, JournalMagic, sizeof header) == 0;
}

std::vector<Stamp> stampsOf(const QString& file, const QStringList& sideFiles) {
    std::vector<Stamp> stamps{stampOf(file)};
    for (const QString& side : sideFiles)
        stamps.push_back(stampOf(side));
    return stamps;
}

} // namespace

bool readInPlace(const QString& file, const QStringList& sideFiles, const std::atomic<bool>* cancel,
                 const std::function<void(HistoryDatabase&)>& read) {
    const std::vector<Stamp> before = stampsOf(file, sideFiles);
    // A journal or log that holds pages the file itself does not show is read right only by SQLite's recovery,
    // on a copy.
    for (std::size_t i = 1; i < before.size(); ++i) {
        if (holdsPages(sideFiles.at(int(i - 1)), before[i]))
            return false;
    }
    {
        HistoryDatabase db(file, HistoryDatabase::Mode::Immutable, file);
        if (cancel)
            db.stopWhen(*cancel);
        read(db);
    }
    return stampsOf(file, sideFiles) == before;
}

bool readBesideLog(const QString& file, const std::atomic<bool>* cancel,
                   const std::function<void(HistoryDatabase&)>& read) {
    const Stamp before = stampOf(file);
    if (!before.exists || before.versions != std::array<char, 2>{2, 2})
        return false;
    HistoryDatabase db(file, HistoryDatabase::Mode::LockFree, file);
    if (cancel)
        db.stopWhen(*cancel);
    read(db);
    // Looked at while the connection still holds the log open, so that the same file is read again.
    return logUnchanged(db.handle()) && stampOf(file) == before;
}
