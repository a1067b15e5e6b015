#pragma once

#include "browserhistory.h"
#include "currentprofiles.h"

#include <memory>

class Clock;

// The history of the browser profiles as they are at each call (see CurrentProfiles).
class CurrentBrowserHistory : public HistoryService {
public:
    explicit CurrentBrowserHistory(CurrentProfiles profiles, const Clock* clock = nullptr);

    void enumerate(const QString& prefix, std::uint32_t flags,
                   const std::function<void(HistoryRecord&&)>& sink) override;
    void addUrl(const QString& url, const QString& title, std::uint32_t flags) override;
    void deleteUrl(const QString& url, std::uint32_t flags) override;
    void clearHistory() override;

private:
    BrowserHistory& current();

    CurrentProfiles m_profiles;
    const Clock* m_clock;
    std::vector<BrowserProfile> m_found;
    std::unique_ptr<BrowserHistory> m_history;
};
