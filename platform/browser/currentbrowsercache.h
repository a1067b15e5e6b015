#pragma once

#include "browsercache.h"
#include "currentprofiles.h"

#include <memory>

// The page caches of the browser profiles as they are at each listing (see CurrentProfiles). A deletion goes to
// the caches of the last listing, where the address was found.
class CurrentBrowserCache : public CacheService {
public:
    explicit CurrentBrowserCache(CurrentProfiles profiles);

    void list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) override;
    bool deleteEntry(const QString& identity) override;

private:
    CurrentProfiles m_profiles;
    std::vector<BrowserProfile> m_found;
    std::unique_ptr<BrowserCache> m_cache;
};
