#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// One entry of the browser's page cache: its source URL and its type bits (1: an ordinary page entry).
struct CacheEntry {
    QString url;
    std::uint32_t type = 0;
    // Which file of which cache holds the entry, and which version of that file: the same text as long as the
    // entry stays as it was listed, another one for a new visit of the same address (a new file, or the file
    // written again). It names the entry for deleteEntry, also in a later run of the program.
    QString identity;
    // The address exactly as the cache holds it. `url` is its text, in which bytes that are not UTF-8 are
    // replaced; two addresses are the same page only when these bytes are the same.
    QByteArray address;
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
    // Removes the entry of `identity` (all of its files) when it is still the version that a listing handed
    // out, also one of an earlier run; true when it was removed. An entry that changed or went since is left.
    virtual bool deleteEntry(const QString& identity) = 0;
};
