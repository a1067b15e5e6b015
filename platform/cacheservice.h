#pragma once

#include <QString>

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
    virtual void list(const std::function<void(CacheEntry&&)>& sink) = 0;
    // Removes every stored entry for `url` (all of its files); true when at least one was removed.
    virtual bool deleteEntry(const QString& url) = 0;
};
