#pragma once

#include "cacheentryinfo.h"
#include "cacheservice.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CacheFile;

// The disk cache of one Firefox profile (cache2): one entry per file of its `entries` folder, named by the
// SHA-1 of the entry's key. The key and the request's elements sit in the metadata after the body, found
// through the trailer at the end of the file; only the trailer and the metadata are read.
class FirefoxCache {
public:
    // cache2Folder: the profile's `cache2` folder.
    explicit FirefoxCache(QString cache2Folder);

    // Hands out every readable entry (Normal or Other) and remembers where each lives.
    void list(const std::function<void(CacheEntry&&)>& sink);
    // Removes the file of every entry whose address is `url`; true when one was removed.
    bool deleteEntry(const QString& url);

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
    using FileName = std::array<char, 41>;
    void reportOnce(const QString& what);

    QString m_entries;
    bool m_reported = false;
    std::vector<std::pair<std::size_t, FileName>> m_located;
};
