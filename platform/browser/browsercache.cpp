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

// The identity names the cache folder: only that cache removes it.
bool BrowserCache::deleteEntry(const QString& identity) {
    for (const auto& cache : m_chromium) {
        if (cache->deleteEntry(identity))
            return true;
    }
    for (const auto& cache : m_firefox) {
        if (cache->deleteEntry(identity))
            return true;
    }
    return false;
}
