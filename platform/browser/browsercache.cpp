#include "browsercache.h"

BrowserCache::BrowserCache(const std::vector<BrowserProfile>& profiles) {
    for (const BrowserProfile& profile : profiles) {
        if (profile.cacheDir.isEmpty())
            continue;
        if (profile.family == BrowserProfile::Family::Chromium) {
            m_order.emplace_back(true, m_chromium.size());
            m_chromium.push_back(std::make_unique<ChromiumCache>(profile.cacheDir));
        } else {
            m_order.emplace_back(false, m_firefox.size());
            m_firefox.push_back(std::make_unique<FirefoxCache>(profile.cacheDir));
        }
    }
}

void BrowserCache::list(const QStringList& prefixes, const std::function<void(CacheEntry&&)>& sink) {
    for (const auto& [chromium, index] : m_order) {
        if (chromium)
            m_chromium[index]->list(prefixes, sink);
        else
            m_firefox[index]->list(prefixes, sink);
    }
}

// Each cache removes only what its own last listing handed out; one that did not list the address is not
// searched for it.
bool BrowserCache::deleteEntry(const QString& url) {
    bool removed = false;
    for (const auto& cache : m_chromium)
        removed = cache->deleteEntry(url) || removed;
    for (const auto& cache : m_firefox)
        removed = cache->deleteEntry(url) || removed;
    return removed;
}
