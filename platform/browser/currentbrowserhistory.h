#pragma once

#include "browserhistory.h"
#include "currentprofiles.h"

#include <memory>
#include <mutex>

class Clock;

// The history of the browser profiles as they are at each call (see CurrentProfiles).
class CurrentBrowserHistory : public HistoryService {
public:
    explicit CurrentBrowserHistory(CurrentProfiles profiles, const Clock* clock = nullptr);

    void enumerate(const QString& prefix, std::uint32_t flags,
                   const std::function<void(HistoryRecord&&)>& sink) override;
    // Runs on a history of its own, so that it may run on a worker thread while the window's calls go on.
    void enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                          const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>& cancel) override;
    QStringList skippedProfiles() const override;
    void addUrl(const QString& url, const QString& title, std::uint32_t flags) override;
    void deleteUrl(const QString& url, std::uint32_t flags) override;
    void clearHistory() override;

private:
    BrowserHistory& current();
    // Runs `read` on `history` and keeps the profiles it skipped, whether it succeeds or not.
    void reading(BrowserHistory& history, const std::function<void()>& read);

    CurrentProfiles m_profiles;
    const Clock* m_clock;
    std::vector<BrowserProfile> m_found;
    std::unique_ptr<BrowserHistory> m_history;
    mutable std::mutex m_skippedMutex;
    QStringList m_skipped;
};
