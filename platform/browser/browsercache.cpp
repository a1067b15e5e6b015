#include "browsercache.h"

BrowserCache::BrowserCache(const std::vector<BrowserProfile>& profiles) {
    for (const BrowserProfile& profile : profiles) {
        if (profile.cacheDir.isEmpty())
            continue;
        if (profile.family == BrowserProfile::Family::Chromium) {
            m_order.emplace_back(true, m_chromium.size());
            m_chromium.emplace_back(profile.cacheDir);
        } else {
            m_order.emplace_back(false, m_firefox.size());
            m_firefox.emplace_back(profile.cacheDir);
        }
    }
}

void BrowserCache::list(const std::function<void(CacheEntry&&)>& sink) {
    for (const auto& [chromium, index] : m_order) {
        if (chromium)
            m_chromium[index].list(sink);
        else
            m_firefox[index].list(sink);
    }
}

bool BrowserCache::deleteEntry(const QString& url) {
    bool removed = false;
    for (ChromiumCache& cache : m_chromium)
        removed = cache.deleteEntry(url) || removed;
    for (FirefoxCache& cache : m_firefox)
        removed = cache.deleteEntry(url) || removed;
    return removed;
}
