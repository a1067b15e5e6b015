#pragma once

#include "cacheservice.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

// A browser cache in memory: the entries a test put there, in order. Each entry added gets an identity of its own,
// so adding an address again is a new visit; `deleted` and `refused` name entries by their addresses.
class FakeCache : public CacheService {
public:
    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) override {
        if (onList)
            onList();
        ++listCalls;
        lastPrefixes = prefixes;
        const std::vector<CacheEntry> snapshot = entries;
        for (CacheEntry entry : snapshot) {
            if (prefixes.isEmpty() || std::any_of(prefixes.begin(), prefixes.end(),
                                                  [&](const QString& p) { return entry.url.startsWith(p); }))
                sink(std::move(entry));
        }
    }
    bool deleteEntry(const QString& identity) override {
        const auto entry =
            std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) { return e.identity == identity; });
        const QString url = entry == entries.end() ? identity : entry->url;
        if (beforeDelete)
            beforeDelete(url);
        deleted << url;
        if (refused.contains(url))
            return false;
        const auto count = std::erase_if(entries, [&](const CacheEntry& e) { return e.identity == identity; });
        if (onDelete)
            onDelete(url);
        return count > 0;
    }
    // `address`: the address's bytes when they are not its UTF-8 text.
    void add(const QString& url, std::uint32_t type = CacheEntryType::Normal, QByteArray address = {}) {
        if (address.isEmpty())
            address = url.toUtf8();
        const QString identity = QStringLiteral("/fake/%1").arg(++m_visits);
        urlOfIdentity.insert(identity, url);
        entries.push_back({url, type, identity, std::move(address)});
    }
    bool holds(const QString& url) const {
        return std::any_of(entries.begin(), entries.end(), [&](const CacheEntry& e) { return e.url == url; });
    }

    std::vector<CacheEntry> entries;
    // Every deletion asked for, refused ones included.
    QStringList deleted;
    int listCalls = 0;
    // The prefixes of the last listing.
    QStringList lastPrefixes;
    // The address of every entry ever added, by its identity.
    QHash<QString, QString> urlOfIdentity;
    // Addresses whose deletion the cache refuses, keeping their entries.
    QSet<QString> refused;
    // Run as a listing starts: a test may hold it there, as a slow file system would.
    std::function<void()> onList;
    // Run before and after an entry is removed; a test may throw from them to stop the program there.
    std::function<void(const QString&)> beforeDelete;
    std::function<void(const QString&)> onDelete;

private:
    int m_visits = 0;
};
