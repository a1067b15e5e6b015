#pragma once

#include "browserprofiles.h"
#include "cacheservice.h"
#include "chromiumcache.h"
#include "firefoxcache.h"

#include <memory>
#include <vector>

// The page caches of the user's browser profiles, merged: every Chromium-family profile's Cache_Data folder and
// every Firefox profile's cache2 folder, listed in the order of the profiles.
class BrowserCache : public CacheService {
public:
    explicit BrowserCache(const std::vector<BrowserProfile>& profiles);

    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) override;
    bool deleteEntry(const QString& identity) override;

private:
    std::vector<std::unique_ptr<ChromiumCache>> m_chromium;
    std::vector<std::unique_ptr<FirefoxCache>> m_firefox;
    // The order of the profiles: for each, whether it is Chromium and its index in that family's list.
    std::vector<std::pair<bool, std::size_t>> m_order;
};
