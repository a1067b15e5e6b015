#include "browserhistory.h"

#include "chromiumhistory.h"
#include "clock.h"
#include "firefoxhistory.h"
#include "historydatabase.h"
#include "workerror.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <set>
#include <utility>

#include <sys/stat.h>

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
    readProfiles([&](ProfileHistory& profile) { profile.enumerate(prefix, sink); }, nullptr);
}

void BrowserHistory::enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                                      const std::function<void(HistoryRecord&&)>& sink,
                                      const std::atomic<bool>& cancel) {
    readProfiles([&](ProfileHistory& profile) { profile.enumerateVisited(prefix, from, to, sink, cancel); }, &cancel);
}

QStringList BrowserHistory::skippedProfiles() const {
    const std::lock_guard lock(m_skippedMutex);
    return m_skipped;
}

void BrowserHistory::readProfiles(const std::function<void(ProfileHistory&)>& read, const std::atomic<bool>* cancel) {
    QStringList skipped;
    const auto publish = [&] {
        const std::lock_guard lock(m_skippedMutex);
        m_skipped = skipped;
    };
    publish();
    // No profile at all is no empty history: nothing could be counted, and the user must hear why.
    if (m_profiles.empty())
        throw WorkError(ErrorNumber::NoBrowserProfile, "no browser profile was found");
    std::optional<WorkError> firstFailure;
    bool anyRead = false;
    // A history file reachable through two profiles (one folder named twice in the settings, a link) holds one
    // history: read again, it would be counted twice, and copied twice when it cannot be read in place.
    std::set<std::pair<dev_t, ino_t>> filesSeen;
    for (const auto& profile : m_profiles) {
        struct stat file {};
        if (::stat(QFile::encodeName(profile->profile().historyFile).constData(), &file) == 0 &&
            !filesSeen.insert({file.st_dev, file.st_ino}).second)
            continue;
        try {
            throwIfCancelled(cancel);
            read(*profile);
            anyRead = true;
        } catch (const WorkError& error) {
            // Being called off is no fault of the profile, and a profile the user named must be read.
            if (error.number() == ErrorNumber::Cancelled || profile->profile().required) {
                publish();
                throw;
            }
            skipped << profile->profile().profileDir + QStringLiteral(": ") + profile->unreadableReason(error);
            if (!firstFailure)
                firstFailure = error;
        }
    }
    publish();
    if (!anyRead && firstFailure)
        throw *firstFailure;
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
