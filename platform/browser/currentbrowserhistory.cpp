#include "currentbrowserhistory.h"

CurrentBrowserHistory::CurrentBrowserHistory(CurrentProfiles profiles, const Clock* clock)
    : m_profiles(std::move(profiles)), m_clock(clock)
{
}

BrowserHistory& CurrentBrowserHistory::current()
{
    std::vector<BrowserProfile> found = m_profiles.find();
    if (!m_history || !sameProfiles(found, m_found)) {
        m_history = std::make_unique<BrowserHistory>(found, m_clock);
        m_found = std::move(found);
    }
    return *m_history;
}

void CurrentBrowserHistory::enumerate(const QString& prefix, std::uint32_t flags,
                                      const std::function<void(HistoryRecord&&)>& sink)
{
    current().enumerate(prefix, flags, sink);
}

void CurrentBrowserHistory::addUrl(const QString& url, const QString& title, std::uint32_t flags)
{
    current().addUrl(url, title, flags);
}

void CurrentBrowserHistory::deleteUrl(const QString& url, std::uint32_t flags)
{
    current().deleteUrl(url, flags);
}

void CurrentBrowserHistory::clearHistory()
{
    current().clearHistory();
}
