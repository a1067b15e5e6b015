#pragma once

#include "cacheentryinfo.h"
#include "cacheservice.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CacheFile;

// The HTTP disk cache of one Chromium-family profile (the "simple" backend): one entry per `<16 hex>_0` file
// of its Cache_Data folder, whose header carries the entry's key and whose end carries the response headers'
// record. Only the header, the key and those end records are read, never the body.
class ChromiumCache {
public:
    explicit ChromiumCache(QString folder);

    const QString& folder() const { return m_folder; }

    // Hands out every readable entry (Normal or Other) in the folder's order and remembers where each lives,
    // so that deleting the entries just listed does not scan the folder again.
    void list(const std::function<void(CacheEntry&&)>& sink);
    // Removes the files (_0, _1, _s) of every entry whose address is `url`; true when one was removed.
    bool deleteEntry(const QString& url);

    // Reads one `_0` file. On return `key` holds the entry's key, into which the result's url points.
    static CacheEntryInfo readEntry(const CacheFile& file, std::string& key);
    // The page address of a cache key and whether the key is that of an ordinary credentialed GET of a
    // top-level or same-partition document; an empty address when the key is not one.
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

    QString m_folder;
    bool m_reported = false;
    // (hash of the address, file hash) of every entry the last listing handed out, sorted.
    std::vector<std::pair<std::size_t, std::uint64_t>> m_located;
};
