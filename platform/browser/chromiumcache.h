#pragma once

#include "cacheentryinfo.h"
#include "cacheservice.h"
#include "entryrecords.h"

#include <QCryptographicHash>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CacheFile;

// The file names of a Chromium cache folder: `<16 hex>_0` for an entry, `_1` and `_s` for its companions.
struct ChromiumNames {
    using Key = std::uint64_t;
    using KeyHash = std::hash<std::uint64_t>;
    static constexpr std::array<char, 2> CompanionRoles = {'1', 's'};
    static bool parseName(const char* name, Key& key, char& role);
    static std::array<char, 19> fileName(Key key, char role);
    // The name the browser gives the files of an entry whose key is `entryKey`: the first 8 bytes of its SHA-1.
    static Key nameOfKey(std::string_view entryKey, QCryptographicHash& sha1);
    // The key is at the start of the file: read before its size is known.
    static constexpr bool KeyReadNeedsSize = false;
    static CacheEntryInfo readKey(const CacheFile& file, std::string& buffer);
    static CacheEntryInfo readRest(const CacheFile& file, const CacheEntryInfo& keyRead);
};

// The HTTP disk cache of one Chromium-family profile (the "simple" backend): one entry per `<16 hex>_0` file
// of its Cache_Data folder, whose header carries the entry's key and whose end carries the response headers'
// record. Only the header and the key are read, never the body, and only of the files that are new or changed
// since the last listing; the end records only of the entries whose address is of interest.
class ChromiumCache {
public:
    // Without `changeNotices` every listing goes by the folder's listing instead of asking the kernel what changed:
    // the names and inode numbers it gives, and the inode, size and modification time of each entry of interest.
    explicit ChromiumCache(QString folder, bool changeNotices = true);

    const QString& folder() const { return m_records.folder(); }

    // Hands out every readable entry (Normal or Other) whose address begins with one of `prefixes` (every
    // entry when there is none), and remembers where each lives.
    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink);
    // Removes the entry of `identity` when its `_0` file is still that version: that file and the companions the
    // last listing saw. True when it was removed. An identity of another folder is left alone.
    bool deleteEntry(const QString& identity);

    // Reads one `_0` file. On return `key` holds the entry's key, into which the result's url points.
    static CacheEntryInfo readEntry(const CacheFile& file, std::string& key) {
        return readRest(file, readKey(file, key));
    }
    // The first half of readEntry: the header and the key, which tell the address and whether the key is that of
    // an ordinary page (kind Normal or Other, keyOnly set), or that the file is Unreadable or of an UnknownVersion.
    static CacheEntryInfo readKey(const CacheFile& file, std::string& key);
    // The second half: the end records, which tell whether the response is whole and of a version this reader
    // knows. Returns what readKey found when it found no key.
    static CacheEntryInfo readRest(const CacheFile& file, const CacheEntryInfo& keyRead);
    // The page address of a cache key and whether the key is that of an ordinary credentialed GET of a
    // document the user opened; an empty address when the key is not one.
    static std::pair<std::string_view, bool> urlOfKey(std::string_view key);

    static constexpr std::uint64_t InitialMagic = 0xfcfb6d1ba7725c30ull;
    static constexpr std::uint64_t FinalMagic = 0xf4fa6f45970d41d8ull;
    static constexpr std::uint32_t EntryVersion = 5;
    static constexpr std::uint32_t OldestIndexVersion = 5;
    static constexpr std::uint32_t NewestIndexVersion = 9;
    // Chromium refuses longer addresses, so a longer key is damage or a hostile file.
    static constexpr std::uint32_t MaxKeyLength = 2 * 1024 * 1024 + 4096;

private:
    bool folderVersionKnown(int dirFd);
    void reportOnce(const QString& what);

    EntryRecords<ChromiumNames> m_records;
    bool m_reported = false;
};
