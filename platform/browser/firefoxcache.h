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

// The file names of a Firefox `entries` folder: the SHA-1 of an entry's key in 40 upper-case hex digits.
struct FirefoxNames {
    using Key = std::array<std::uint8_t, 20>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    static constexpr std::array<char, 0> CompanionRoles = {};
    static bool parseName(const char* name, Key& key, char& role);
    static std::array<char, 41> fileName(const Key& key, char role);
    // The name the browser gives the file of an entry whose key is `entryKey`: its SHA-1.
    static Key nameOfKey(std::string_view entryKey, QCryptographicHash& sha1);
    // The key sits with everything else in the metadata at the end of the file: the whole entry is read at once,
    // from the file's size.
    static constexpr bool KeyReadNeedsSize = true;
    static CacheEntryInfo readKey(const CacheFile& file, std::string& buffer);
    static CacheEntryInfo readRest(const CacheFile&, const CacheEntryInfo& keyRead) { return keyRead; }
};

// The disk cache of one Firefox profile (cache2): one entry per file of its `entries` folder, named by the
// SHA-1 of the entry's key. The key and the request's elements sit in the metadata after the body, found
// through the trailer at the end of the file; only the trailer and the metadata are read, and only of the
// files that are new or changed since the last listing.
class FirefoxCache {
public:
    // cache2Folder: the profile's `cache2` folder.
    // Without `changeNotices` every listing goes by the folder's listing instead of asking the kernel what changed:
    // the names and inode numbers it gives, and the inode, size and modification time of each entry of interest.
    explicit FirefoxCache(QString cache2Folder, bool changeNotices = true);

    // Hands out every readable entry (Normal or Other) whose address begins with one of `prefixes` (every
    // entry when there is none), and remembers where each lives.
    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink);
    // Removes the entry file of `identity` when it is still that version; true when it was removed. An identity
    // of another folder is left alone.
    bool deleteEntry(const QString& identity);

    // Reads one entry file. On return `metadata` holds the entry's metadata, into which the result's url points.
    static CacheEntryInfo readEntry(const CacheFile& file, std::string& metadata);
    // The address after a key's tags, and whether the key marks an ordinary request (no POST id tag); an
    // empty address when the key cannot be parsed.
    static std::pair<std::string_view, bool> urlOfKey(std::string_view key);

    static constexpr std::uint32_t NewestMetadataVersion = 4;
    static constexpr std::uint32_t TrailerVersion = 4;
    // Firefox keeps an entry's metadata far smaller; anything larger is damage or a hostile file.
    static constexpr std::int64_t MaxMetadataSize = 1024 * 1024;

private:
    void reportOnce(const QString& what);

    EntryRecords<FirefoxNames> m_records;
    bool m_reported = false;
};
