#pragma once

#include "cacheservice.h"

#include <QStringList>

#include <functional>
#include <vector>

// A browser cache in memory: the entries a test put there, in order; deleting removes every entry of the address.
class FakeCache : public CacheService {
public:
    void list(const std::function<void(CacheEntry&&)>& sink) override {
        ++listCalls;
        const std::vector<CacheEntry> snapshot = entries;
        for (CacheEntry entry : snapshot)
            sink(std::move(entry));
    }
    bool deleteEntry(const QString& url) override {
        deleted << url;
        const auto count = std::erase_if(entries, [&](const CacheEntry& e) { return e.url == url; });
        if (onDelete)
            onDelete(url);
        return count > 0;
    }
    void add(const QString& url, std::uint32_t type = CacheEntryType::Normal) { entries.push_back({url, type}); }

    std::vector<CacheEntry> entries;
    QStringList deleted;
    int listCalls = 0;
    std::function<void(const QString&)> onDelete;
};
