#include "browserhistory.h"

#include "chromiumhistory.h"
#include "clock.h"
#include "firefoxhistory.h"
#include "workerror.h"

#include <QFileInfo>

BrowserHistory::BrowserHistory(std::vector<BrowserProfile> profiles, const Clock* clock) : m_clock(clock) {
    for (BrowserProfile& profile : profiles) {
        if (profile.family == BrowserProfile::Family::Chromium)
            m_profiles.push_back(std::make_unique<ChromiumHistory>(std::move(profile)));
        else
            m_profiles.push_back(std::make_unique<FirefoxHistory>(std::move(profile)));
    }
}

BrowserHistory::~BrowserHistory() = default;

void BrowserHistory::enumerate(const QString& prefix, std::uint32_t, const std::function<void(HistoryRecord&&)>& sink) {
    // No profile at all is no empty history: nothing could be counted, and the user must hear why.
    if (m_profiles.empty())
        throw WorkError(ErrorNumber::NoBrowserProfile, "no browser profile was found");
    for (const auto& profile : m_profiles)
        profile->enumerate(prefix, sink);
}

void BrowserHistory::addUrl(const QString& url, const QString& title, std::uint32_t) {
    const QDateTime now = m_clock ? m_clock->now() : QDateTime::currentDateTime();
    for (const auto& profile : m_profiles) {
        if (QFileInfo(profile->profile().historyFile).isFile() || profile->profile().required) {
            profile->addUrl(url, title, now);
            return;
        }
    }
    throw WorkError(ErrorNumber::BadBrowserFile, "no browser history file was found to add the address to");
}

void BrowserHistory::deleteUrl(const QString& url, std::uint32_t) {
    // Look at every browser first, so that a running one stops the command before any file changes.
    for (const auto& profile : m_profiles)
        profile->requireBrowserClosed();
    for (const auto& profile : m_profiles)
        profile->deleteUrl(url);
}

void BrowserHistory::clearHistory() {
    if (m_profiles.empty())
        throw WorkError(ErrorNumber::NoBrowserProfile, "no browser profile was found");
    for (const auto& profile : m_profiles)
        profile->requireBrowserClosed();
    for (const auto& profile : m_profiles)
        profile->clear();
}
