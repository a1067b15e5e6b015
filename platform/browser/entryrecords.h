#pragma once

#include "cacheentryinfo.h"
#include "cachefile.h"
#include "cachefolder.h"
#include "folderwatch.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

// What a cache reader knows of the entry files of its folder from one listing to the next, so that a listing
// opens only what is new or changed since the last (told by the kernel's change notices, or, without them, by
// each file's inode, size and modification time), and what was unreadable or incomplete then. Of every entry it
// keeps a small fixed record; the address only of the entries of interest (those whose address begins with one
// of the listing's prefixes). `Traits` knows the reader's file names and how to read an entry:
//   Key                                   the compact form of an entry's name, with KeyHash
//   bool parseName(const char*, Key&, char& role)   role '0' for the entry file, another letter for a companion
//   Name fileName(const Key&, char role)  a NUL-terminated name (an array with data())
//   CacheEntryInfo read(const CacheFile&, std::string& buffer)
template <typename Traits> class EntryRecords {
public:
    using Key = typename Traits::Key;

    struct Record {
        CacheFile::Identity identity;
        CacheEntryKind kind = CacheEntryKind::Unreadable;
        // Read whole and complete: not read again while its identity stays.
        bool settled = false;
        // The full look of the folder that last found it.
        std::uint32_t look = 0;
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
        if (everything) {
            lookAtAll();
            return true;
        }
        // An entry that was unreadable or incomplete is finished by writes, which the kernel tells: it is read
        // again when its name comes. Without notices, every look reads such entries again.
        for (const std::string& name : changes.names)
            lookAt(name.c_str());
        return true;
    }

    // Calls `visit(key, record, address)` for every readable entry of interest.
    template <typename Visit> void forEachOfInterest(Visit visit) const {
        for (const auto& [key, url] : m_urls) {
            const auto found = m_records.find(key);
            if (found != m_records.end())
                visit(key, found->second, url);
        }
    }

    // How many entries are of a kind (for reports of what could not be read).
    int count(CacheEntryKind kind) const { return m_kinds[static_cast<std::size_t>(kind)]; }
    std::size_t size() const { return m_records.size(); }

    bool hasCompanion(const Key& key, char role) const { return m_companions.contains(companionKey(key, role)); }

    // The identity of a listed entry (see CacheEntry): "<folder>/<entry file name>#<inode>:<size>:<modified ns>".
    QString identityText(const Key& key, const Record& record) const {
        return QStringLiteral("%1/%2#%3:%4:%5")
            .arg(m_folder, QLatin1String(Traits::fileName(key, '0').data()))
            .arg(record.identity.inode)
            .arg(record.identity.size)
            .arg(record.identity.modifiedNs);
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
    bool sameVisit(const Key& key, const char* name, const CacheFile::Identity& listed,
                   const CacheFile::Identity& now) {
        const auto record = m_records.find(key);
        const auto url = m_urls.find(key);
        if (now.inode != listed.inode || record == m_records.end() || record->second.identity != listed ||
            url == m_urls.end())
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
        if (Traits::read(file, m_buffer).url == url->second)
            return true;
        lookAtEntry(key, true);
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
        m_kinds = {};
    }

    void forget(const Key& key) {
        const auto found = m_records.find(key);
        if (found != m_records.end()) {
            --m_kinds[static_cast<std::size_t>(found->second.kind)];
            m_records.erase(found);
        }
        dropUrl(key);
    }

    // The whole folder: every entry file looked at, the records of files that went dropped.
    void lookAtAll() {
        ++m_look;
        m_companions.clear();
        std::vector<Key> entries;
        m_open->forEachName([&](const char* name) {
            Key key;
            char role;
            if (!Traits::parseName(name, key, role))
                return;
            if (role == '0')
                entries.push_back(key);
            else
                m_companions.insert(companionKey(key, role));
        });
        for (const Key& key : entries)
            lookAtEntry(key, false);
        for (auto it = m_records.begin(); it != m_records.end();) {
            if (it->second.look != m_look) {
                --m_kinds[static_cast<std::size_t>(it->second.kind)];
                dropUrl(it->first);
                it = m_records.erase(it);
            } else {
                ++it;
            }
        }
    }

    // One name the kernel said changed.
    void lookAt(const char* name) {
        Key key;
        char role;
        if (!Traits::parseName(name, key, role))
            return;
        if (role == '0') {
            lookAtEntry(key, false);
            return;
        }
        CacheFile::Identity identity;
        if (CacheFile::identityOf(m_open->fd(), name, identity))
            m_companions.insert(companionKey(key, role));
        else
            m_companions.erase(companionKey(key, role));
    }

    // One entry file: read again when it is new, changed or was not settled; dropped when it went.
    void lookAtEntry(const Key& key, bool evenIfUnchanged) {
        const auto name = Traits::fileName(key, '0');
        CacheFile::Identity identity;
        if (!CacheFile::identityOf(m_open->fd(), name.data(), identity)) {
            forget(key);
            return;
        }
        const auto [found, added] = m_records.try_emplace(key);
        Record& record = found->second;
        if (added)
            ++m_kinds[static_cast<std::size_t>(record.kind)];
        record.look = m_look;
        if (record.settled && record.identity == identity && !evenIfUnchanged)
            return;
        const CacheFile file(m_open->fd(), name.data());
        if (!file.isOpen()) {
            forget(key);
            return;
        }
        const CacheEntryInfo info = Traits::read(file, m_buffer);
        record.identity = file.identity();
        --m_kinds[static_cast<std::size_t>(record.kind)];
        record.kind = info.kind;
        ++m_kinds[static_cast<std::size_t>(record.kind)];
        record.settled = info.kind != CacheEntryKind::Unreadable && !info.truncated;
        const bool readable = info.kind == CacheEntryKind::Normal || info.kind == CacheEntryKind::Other;
        if (readable && isOfInterest(info.url))
            keepUrl(key, std::string(info.url));
        else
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
    std::unordered_map<Key, Record, typename Traits::KeyHash> m_records;
    std::unordered_map<Key, std::string, typename Traits::KeyHash> m_urls;
    std::array<int, 5> m_kinds{};
    std::unordered_set<CompanionKey, CompanionHash> m_companions;
    std::string m_buffer;
};
