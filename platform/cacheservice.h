#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// One entry of the browser's page cache: its source URL and its type bits (1: an ordinary page entry).
struct CacheEntry {
    QString url;
    std::uint32_t type = 0;
};

namespace CacheEntryType {
constexpr std::uint32_t Normal = 1;
constexpr std::uint32_t Other = 2;
}

// The browsers' disk caches. Listing never fails: what cannot be read is skipped.
class CacheService {
public:
    virtual ~CacheService() = default;
    // Hands out the entries whose address begins with one of `prefixes` (every entry when there is none). A
    // listing may remember what it read, so that the next one with the same prefixes reads only what changed.
    virtual void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) = 0;
    // Removes every entry for `url` that the last listing handed out (all of its files); true when at least one
    // was removed.
    virtual bool deleteEntry(const QString& url) = 0;
};
