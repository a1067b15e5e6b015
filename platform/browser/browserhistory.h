#pragma once

#include "browserprofiles.h"
#include "historyservice.h"

#include <memory>
#include <vector>

class Clock;
class ProfileHistory;

// The URL history of every given browser profile, merged into one stream: profile by profile, each in its
// file's row order. Reading works while a browser runs (through a private copy of its file); adding, deleting
// and clearing need every browser involved closed, and throw WorkError(BrowserRunning) otherwise. lastUpdated,
// expires and flags of the records are 0: the browsers keep no such values.
class BrowserHistory : public HistoryService {
public:
    // `clock` stamps the visits that addUrl records; the system clock when none is given.
    explicit BrowserHistory(std::vector<BrowserProfile> profiles, const Clock* clock = nullptr);
    ~BrowserHistory() override;

    void enumerate(const QString& prefix, std::uint32_t flags,
                   const std::function<void(HistoryRecord&&)>& sink) override;
    // Records a visit now in the first profile that has a history file.
    void addUrl(const QString& url, const QString& title, std::uint32_t flags) override;
    // Removes the URL (exactly this text) with its visits from every profile.
    void deleteUrl(const QString& url, std::uint32_t flags) override;
    void clearHistory() override;

private:
    std::vector<std::unique_ptr<ProfileHistory>> m_profiles;
    const Clock* m_clock;
};
