#pragma once

#include "browserprofiles.h"
#include "historyservice.h"

#include <memory>
#include <mutex>
#include <vector>

class Clock;
class ProfileHistory;

// The URL history of every given browser profile, merged into one stream: profile by profile, each in its
// file's row order. Reading works while a browser runs (in place while its file holds still, else through a
// private copy); adding, deleting and clearing need every browser involved closed, and throw
// WorkError(BrowserRunning) otherwise. lastUpdated and expires of the records are invalid and flags 0: the browsers
// keep no such values.
//
// A discovered profile whose file cannot be read is skipped, and the reading goes on with the others (see
// skippedProfiles); only when none could be read does the reading fail, with the first failure. A profile the user
// named in the settings (`required`) is never skipped: its failure ends the reading. A history file that two
// profiles lead to is read once, through the first. A reading may run on another thread than the other calls: each
// opens its connections of its own.
class BrowserHistory : public HistoryService {
public:
    // `clock` stamps the visits that addUrl records; the system clock when none is given.
    explicit BrowserHistory(std::vector<BrowserProfile> profiles, const Clock* clock = nullptr);
    ~BrowserHistory() override;

    void enumerate(const QString& prefix, std::uint32_t flags,
                   const std::function<void(HistoryRecord&&)>& sink) override;
    void enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                          const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>& cancel) override;
    // "<profile folder>: <why>" for each profile the last reading skipped.
    QStringList skippedProfiles() const override;
    // Records a visit now in the first profile that has a history file.
    void addUrl(const QString& url, const QString& title, std::uint32_t flags) override;
    // Removes the URL (exactly this text) with its visits from every profile.
    void deleteUrl(const QString& url, std::uint32_t flags) override;
    void clearHistory() override;

private:
    // Runs `read` on every profile in turn, skipping the discovered ones that fail (see above).
    void readProfiles(const std::function<void(ProfileHistory&)>& read, const std::atomic<bool>* cancel);

    std::vector<std::unique_ptr<ProfileHistory>> m_profiles;
    const Clock* m_clock;
    mutable std::mutex m_skippedMutex;
    QStringList m_skipped;
};
