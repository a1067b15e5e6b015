#include "currentbrowsercache.h"

CurrentBrowserCache::CurrentBrowserCache(CurrentProfiles profiles) : m_profiles(std::move(profiles)) {}

void CurrentBrowserCache::list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink)
{
    std::vector<BrowserProfile> found = m_profiles.find();
    // The same profiles keep the same readers, so what they report once (a format they do not know) is not
    // reported again at every pass.
    if (!m_cache || !sameProfiles(found, m_found)) {
        m_cache = std::make_unique<BrowserCache>(found);
        m_found = std::move(found);
    }
    m_cache->list(prefixes, sink);
}

bool CurrentBrowserCache::deleteEntry(const QString& identity) {
    // Nothing listed yet: nothing to remove.
    return m_cache && m_cache->deleteEntry(identity);
}
