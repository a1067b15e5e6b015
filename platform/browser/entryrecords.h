#pragma once

#include "cacheentryinfo.h"
#include "cachefile.h"
#include "cachefolder.h"
#include "entrytable.h"
#include "folderwatch.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// What a cache reader knows of the entry files of its folder from one listing to the next, so that a listing
// opens only what is new or changed since the last, and what was unreadable or incomplete then.
//
// What changed is told by the kernel's change notices; without them (or when they were lost) by the folder's
// listing itself, which gives every name with its inode number. The browser names an entry's files after a hash of
// its key, and a file whose key does not give its name is no entry (the browser refuses it as damaged). So an
// entry of no interest (whose address begins with none of the listing's prefixes) stays of no interest for as
// long as its name is there, whatever is written under it: of those a listing needs only the names, and a first
// listing only their header and key. Only the entries of interest are looked at again, one `statx` each, and read
// whole (their end records included); their addresses are all the records keep besides a small fixed record per
// entry.
//
// `Traits` knows the reader's file names and how to read an entry:
//   Key                                   the compact form of an entry's name, with KeyHash
//   bool parseName(const char*, Key&, char& role)   role '0' for the entry file, another letter for a companion
//   Name fileName(const Key&, char role)  a NUL-terminated name (an array with data())
//   Key nameOfKey(std::string_view key, QCryptographicHash& sha1)   the name the browser gives an entry's key
//   CacheEntryInfo readKey(const CacheFile&, std::string& buffer)  the kind, the address and the key, as far as
//                                                                  the key tells them (keyOnly set)
//   bool KeyReadNeedsSize                 whether readKey needs the file's size (else it may read before the look)
//   CacheEntryInfo readRest(const CacheFile&, const CacheEntryInfo&)  the rest of the entry, for one of interest
template <typename Traits> class EntryRecords {
public:
    using Key = typename Traits::Key;

    struct Record {
        // The version of the file last read or looked at: inode, size, modification time. Of a bound entry only
        // the inode counts, as the folder's listing gives it.
        CacheFile::Identity identity;
        // The full look of the folder that last found it.
        std::uint32_t look = 0;
        CacheEntryKind kind = CacheEntryKind::Unreadable;
        // Read whole and complete: not read again while its identity stays.
        bool settled = false;
        // Of no interest, and its key is the one its name is made of: not read again while the name is there.
        bool bound = false;
        // Not settled, but its file had not been written for a while when it was read, so that any later write
        // shows in its identity: not read again while that stays either.
        bool quiet = false;
    };

    EntryRecords(QString folder, bool changeNotices) : m_folder(std::move(folder)), m_watch(m_folder, changeNotices) {}

    const QString& folder() const { return m_folder; }
    // The folder as the last refresh opened it; deletions work in it. Null when it could not be opened.
    const CacheFolder* openFolder() const { return m_open.get(); }

    // Brings the records up to date with the folder for the addresses beginning with one of `prefixes` (all
    // when there is none). False when the folder cannot be opened.
    bool refresh(const QStringList& prefixes) {
        std::vector<std::string> wanted;
        for (const QString& prefix : prefixes)
            wanted.push_back(prefix.toStdString());
        bool everything = false;
        if (wanted != m_prefixes) {
            // Which entries are of interest changed: every entry is read again.
            clearRecords();
            m_prefixes = std::move(wanted);
            everything = true;
        }
        const FolderWatch::Changes changes = m_watch.take();
        everything = everything || changes.everything;
        if (everything || !m_open)
            m_open = std::make_unique<CacheFolder>(m_folder);
        if (!m_open->isOpen()) {
            m_open.reset();
            clearRecords();
            m_companions.clear();
            return false;
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        m_lookStartNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        if (everything) {
            lookAtAll();
            return true;
        }
        for (const std::string& name : changes.names)
            lookAt(name.c_str());
        lookAtHalfWritten();
        return true;
    }

    // Calls `visit(key, record, address)` for every readable entry of interest, in the order of their inode
    // numbers: the order in which the file system removes files fastest, when the entries listed are removed.
    template <typename Visit> void forEachOfInterest(Visit visit) const {
        struct Listed {
            Key key;
            Record record;
            const std::string* url;
        };
        std::vector<Listed> listed;
        listed.reserve(m_urls.size());
        for (const auto& [key, url] : m_urls) {
            if (const Record* record = m_records.find(key))
                listed.push_back({key, *record, &url});
        }
        std::sort(listed.begin(), listed.end(),
                  [](const Listed& a, const Listed& b) { return a.record.identity.inode < b.record.identity.inode; });
        for (const Listed& entry : listed)
            visit(entry.key, entry.record, *entry.url);
    }

    // How many entries are of a kind (for reports of what could not be read).
    int count(CacheEntryKind kind) const { return m_kinds[static_cast<std::size_t>(kind)]; }
    std::size_t size() const { return m_records.size(); }

    bool hasCompanion(const Key& key, char role) const { return m_companions.contains(companionKey(key, role)); }

    // The identity of a listed entry (see CacheEntry): "<folder>/<entry file name>#<inode>:<size>:<modified ns>".
    // Made for every entry of interest at every listing, so made in one piece.
    QString identityText(const Key& key, const Record& record) const {
        std::string text(Traits::fileName(key, '0').data());
        const auto appendNumber = [&](char separator, auto value) {
            char digits[24];
            const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
            text += separator;
            text.append(digits, static_cast<std::size_t>(written.ptr - digits));
        };
        appendNumber('#', record.identity.inode);
        appendNumber(':', record.identity.size);
        appendNumber(':', record.identity.modifiedNs);
        QString identity;
        identity.reserve(m_folder.size() + 1 + static_cast<qsizetype>(text.size()));
        identity += m_folder;
        identity += QLatin1Char('/');
        identity += QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
        return identity;
    }

    // Removes the entry that `identity` names, from the folder of the last refresh, when its file is still that
    // version: the entry file and the companions the listing saw. A file written since in place, after this
    // reader listed that version, and still holding the address listed is the same visit (the browser finishing
    // or touching the entry it just wrote) and goes too. An identity of another folder, or of a file replaced
    // or changed since (a new visit, to be counted), is left alone. True when the entry file was removed.
    bool removeVersion(const QString& identity) {
        const QString prefix = m_folder + QLatin1Char('/');
        if (!m_open || !identity.startsWith(prefix))
            return false;
        const QStringView rest = QStringView(identity).mid(prefix.size());
        const qsizetype mark = rest.indexOf(QLatin1Char('#'));
        if (mark < 0)
            return false;
        const QByteArray name = rest.left(mark).toLatin1();
        Key key;
        char role;
        if (!Traits::parseName(name.constData(), key, role) || role != '0')
            return false;
        const QList<QStringView> fields = rest.mid(mark + 1).split(QLatin1Char(':'));
        if (fields.size() != 3)
            return false;
        bool inodeOk = false, sizeOk = false, timeOk = false;
        const CacheFile::Identity wanted{fields[0].toULongLong(&inodeOk), fields[1].toLongLong(&sizeOk),
                                         fields[2].toLongLong(&timeOk)};
        if (!inodeOk || !sizeOk || !timeOk)
            return false;
        CacheFile::Identity now;
        if (!CacheFile::identityOf(m_open->fd(), name.constData(), now)) {
            forget(key);
            return false;
        }
        if (now != wanted && !sameVisit(key, name.constData(), wanted, now))
            return false;
        const bool removed = ::unlinkat(m_open->fd(), name.constData(), 0) == 0;
        for (const char role : Traits::CompanionRoles) {
            if (m_companions.erase(companionKey(key, role)) > 0)
                ::unlinkat(m_open->fd(), Traits::fileName(key, role).data(), 0);
        }
        forget(key);
        return removed;
    }

private:
    // Coarser than any file system's clock (FAT keeps times to two seconds): a file last written longer ago than
    // this before it was read gets another time from any later write.
    static constexpr std::int64_t QuietAfterNs = 3'000'000'000;
    // Names taken from the listing ahead of their look, so that their records are on the way meanwhile.
    static constexpr std::size_t LookAhead = 16;

    bool sameVisit(const Key& key, const char* name, const CacheFile::Identity& listed,
                   const CacheFile::Identity& now) {
        const Record* record = m_records.find(key);
        const auto url = m_urls.find(key);
        if (now.inode != listed.inode || !record || record->identity != listed || url == m_urls.end())
            return false;
        // A file written in place was born before the version listed was written; a new file that happens to
        // get the freed inode number of the old one is born after. Where the file system does not tell a file's
        // birth, a changed file is always another version.
        struct statx born;
        if (::statx(m_open->fd(), name, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &born) != 0 ||
            !(born.stx_mask & STATX_BTIME) || born.stx_ino != listed.inode ||
            static_cast<std::int64_t>(born.stx_btime.tv_sec) * 1000000000 + born.stx_btime.tv_nsec > listed.modifiedNs)
            return false;
        const CacheFile file(m_open->fd(), name);
        if (Traits::readRest(file, Traits::readKey(file, m_buffer)).url == url->second)
            return true;
        read(key, 0, false);
        return false;
    }

    struct CompanionKey {
        Key key;
        char role;
        bool operator==(const CompanionKey&) const = default;
    };
    struct CompanionHash {
        std::size_t operator()(const CompanionKey& k) const { return typename Traits::KeyHash()(k.key) ^ k.role; }
    };
    static CompanionKey companionKey(const Key& key, char role) { return {key, role}; }

    void clearRecords() {
        m_records.clear();
        m_urls.clear();
        m_halfWritten.clear();
        m_kinds = {};
    }

    void forget(const Key& key) {
        if (const Record* record = m_records.find(key)) {
            dropRecord(key, *record);
            m_records.erase(key);
        }
    }

    // What goes with a record that is removed.
    void dropRecord(const Key& key, const Record& record) {
        --m_kinds[static_cast<std::size_t>(record.kind)];
        if (record.kind == CacheEntryKind::Unreadable)
            m_halfWritten.erase(key);
        if (!record.bound)
            dropUrl(key);
    }

    // The whole folder, as its listing gives it: every entry file looked at, the records of files that went
    // dropped.
    void lookAtAll() {
        ++m_look;
        m_companions.clear();
        m_found = 0;
        if (m_records.size() == 0) {
            // A first look: the folder's size tells about how many names it holds (some 40 bytes each in the common
            // file systems), so that the records' table is made once rather than grown step by step.
            struct stat folder;
            if (::fstat(m_open->fd(), &folder) == 0 && folder.st_size > 0)
                m_records.reserve(std::min<std::size_t>(static_cast<std::size_t>(folder.st_size) / 40, 1u << 24));
        }
        struct Listed {
            Key key;
            std::uint64_t inode;
            unsigned char type;
        };
        std::array<Listed, LookAhead> ahead;
        std::size_t taken = 0;
        m_open->forEachEntry([&](const char* name, std::uint64_t inode, unsigned char type) {
            Key key;
            char role;
            if (!Traits::parseName(name, key, role))
                return;
            if (role != '0') {
                m_companions.insert(companionKey(key, role));
                return;
            }
            m_records.prefetch(key);
            Listed& slot = ahead[taken++ % LookAhead];
            if (taken > LookAhead)
                lookAtEntry(slot.key, slot.inode, slot.type);
            slot = {key, inode, type};
        });
        for (std::size_t i = taken > LookAhead ? taken - LookAhead : 0; i < taken; ++i)
            lookAtEntry(ahead[i % LookAhead].key, ahead[i % LookAhead].inode, ahead[i % LookAhead].type);
        // Every record was found again: none to drop.
        if (m_found == m_records.size())
            return;
        m_records.eraseIf([&](const Key& key, const Record& record) {
            if (record.look == m_look)
                return false;
            dropRecord(key, record);
            return true;
        });
    }

    // One name the kernel said changed.
    void lookAt(const char* name) {
        Key key;
        char role;
        if (!Traits::parseName(name, key, role))
            return;
        if (role == '0') {
            lookAtEntry(key, 0, DT_UNKNOWN);
            return;
        }
        CacheFile::Identity identity;
        if (CacheFile::identityOf(m_open->fd(), name, identity))
            m_companions.insert(companionKey(key, role));
        else
            m_companions.erase(companionKey(key, role));
    }

    // One entry file, with the inode number and type its folder's listing gave (0 and DT_UNKNOWN when the name
    // came from a notice): read again when it is new, another file or changed, or was not settled and written
    // lately; dropped when it went or is no plain file.
    void lookAtEntry(const Key& key, std::uint64_t listedInode, unsigned char type) {
        if (type != DT_UNKNOWN && type != DT_REG) {
            forget(key);
            return;
        }
        Record* record = m_records.find(key);
        const bool listedRegular = type == DT_REG && listedInode != 0;
        if (!record) {
            read(key, listedInode, true, listedRegular);
            return;
        }
        if (record->bound && listedInode != 0) {
            // The same file under a bound name: the listing says all there is to know. Another file is read.
            if (listedInode == record->identity.inode)
                markFound(*record);
            else
                read(key, listedInode, false, listedRegular);
            return;
        }
        if (record->bound || record->settled || record->quiet) {
            CacheFile::Identity now;
            if (!CacheFile::identityOf(m_open->fd(), Traits::fileName(key, '0').data(), now)) {
                forget(key);
                return;
            }
            if (record->bound ? now.inode == record->identity.inode : now == record->identity) {
                markFound(*record);
                return;
            }
        }
        read(key, listedInode, false, listedRegular);
    }

    // Counts a record as found by the running look at the whole folder, once.
    void markFound(Record& record) {
        if (record.look != m_look) {
            record.look = m_look;
            ++m_found;
        }
    }

    // The entries found half-written, whose writes the notices do not tell (a writer that keeps its file open, as
    // Firefox does, closes it only much later): read again once their file changed.
    void lookAtHalfWritten() {
        if (m_halfWritten.empty())
            return;
        const std::vector<Key> keys(m_halfWritten.begin(), m_halfWritten.end());
        for (const Key& key : keys) {
            const Record* record = m_records.find(key);
            CacheFile::Identity now;
            if (!record || !CacheFile::identityOf(m_open->fd(), Traits::fileName(key, '0').data(), now))
                forget(key);
            else if (now != record->identity)
                read(key, 0, false);
        }
    }

    // Opens and reads one entry file: its key, and the rest of it when its address is of interest. `fresh` when
    // it has no record yet; `listedRegular` when the folder's listing has just told that it is a plain file, which
    // then is looked at (fstat) only when it is not bound to its name.
    void read(const Key& key, std::uint64_t listedInode, bool fresh, bool listedRegular = false) {
        const auto name = Traits::fileName(key, '0');
        const bool lookLater = listedRegular && !Traits::KeyReadNeedsSize;
        CacheFile file(m_open->fd(), name.data(), lookLater ? CacheFile::Look::WhenNeeded : CacheFile::Look::Now);
        if (!file.isOpen()) {
            if (!fresh)
                forget(key);
            return;
        }
        CacheEntryInfo info = Traits::readKey(file, m_buffer);
        bool bound = false;
        bool named = false;
        if (info.kind == CacheEntryKind::Normal || info.kind == CacheEntryKind::Other) {
            named = Traits::nameOfKey(info.key, m_sha1) == key;
            bound = named && !isOfInterest(info.url);
        }
        if (!bound && file.size() < 0 && !file.lookAtFile()) {
            if (!fresh)
                forget(key);
            return;
        }
        if (info.kind == CacheEntryKind::Normal || info.kind == CacheEntryKind::Other) {
            if (!named) {
                info = {};
                info.kind = CacheEntryKind::Misnamed;
            } else if (!bound) {
                info = Traits::readRest(file, info);
            }
        }

        const auto [record, added] = m_records.tryEmplace(key);
        const bool wasHalfWritten = !added && record->kind == CacheEntryKind::Unreadable;
        if (!added)
            --m_kinds[static_cast<std::size_t>(record->kind)];
        ++m_kinds[static_cast<std::size_t>(info.kind)];
        const bool halfWritten = info.kind == CacheEntryKind::Unreadable;
        if (halfWritten && !wasHalfWritten)
            m_halfWritten.insert(key);
        else if (wasHalfWritten && !halfWritten)
            m_halfWritten.erase(key);
        record->kind = info.kind;
        record->identity = file.identity();
        // Compared with what later listings give.
        if (bound && listedInode != 0)
            record->identity.inode = listedInode;
        record->bound = bound;
        record->settled = bound || (info.kind != CacheEntryKind::Unreadable && !info.truncated);
        record->quiet = m_lookStartNs - record->identity.modifiedNs > QuietAfterNs;
        markFound(*record);
        const bool readable = info.kind == CacheEntryKind::Normal || info.kind == CacheEntryKind::Other;
        if (!bound && readable && isOfInterest(info.url))
            keepUrl(key, std::string(info.url));
        else if (!added)
            dropUrl(key);
    }

    // The address of an entry of interest.
    void keepUrl(const Key& key, std::string url) { m_urls.insert_or_assign(key, std::move(url)); }
    void dropUrl(const Key& key) { m_urls.erase(key); }

    bool isOfInterest(std::string_view url) const {
        if (m_prefixes.empty())
            return true;
        for (const std::string& prefix : m_prefixes) {
            if (url.starts_with(prefix))
                return true;
        }
        return false;
    }

    QString m_folder;
    FolderWatch m_watch;
    std::unique_ptr<CacheFolder> m_open;
    std::vector<std::string> m_prefixes;
    std::uint32_t m_look = 0;
    // When the running refresh began, on the clock that stamps the files.
    std::int64_t m_lookStartNs = 0;
    // Records found by the running look at the whole folder.
    std::size_t m_found = 0;
    EntryTable<Key, Record, typename Traits::KeyHash> m_records;
    std::unordered_map<Key, std::string, typename Traits::KeyHash> m_urls;
    // The entries whose kind is Unreadable: written in part, or damaged.
    std::unordered_set<Key, typename Traits::KeyHash> m_halfWritten;
    std::array<int, 6> m_kinds{};
    std::unordered_set<CompanionKey, CompanionHash> m_companions;
    std::string m_buffer;
    QCryptographicHash m_sha1{QCryptographicHash::Sha1};
};
