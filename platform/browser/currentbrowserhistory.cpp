/*
 * Keeps one BrowserHistory for the profiles found at each call and builds a new one only when that
 * set changes; enumerate, addUrl, deleteUrl and clearHistory all go through it. enumerateVisited
 * builds a history of its own for each call instead. Every read records the profiles it skipped,
 * and a mutex guards that list so skippedProfiles can read it from another thread.
 */
#include "currentbrowserhistory.h"

CurrentBrowserHistory::CurrentBrowserHistory(CurrentProfiles profiles, const Clock* clock)
    : m_profiles(std::move(profiles)), m_clock(clock) {}

BrowserHistory& CurrentBrowserHistory::current() {
    std::vector<BrowserProfile> found = m_profiles.find();
    // Keeping the same history while the profiles stay the same keeps the same readers.
    if (!m_history || !sameProfiles(found, m_found)) {
        m_history = std::make_unique<BrowserHistory>(found, m_clock);
        m_found = std::move(found);
    }
    return *m_history;
}

void CurrentBrowserHistory::reading(BrowserHistory& history, const std::function<void()>& read) {
    // The list is copied before the lock is taken, so the lock is held only for the move.
    const auto keepSkipped = [&] {
        QStringList skipped = history.skippedProfiles();
        const std::lock_guard lock(m_skippedMutex);
        m_skipped = std::move(skipped);
    };
    try {
        read();
    } catch (...) {
        keepSkipped();
        throw;
    }
    keepSkipped();
}

void CurrentBrowserHistory::enumerate(const QString& prefix, std::uint32_t flags,
                                      const std::function<void(HistoryRecord&&)>& sink) {
    BrowserHistory& history = current();
    reading(history, [&] { history.enumerate(prefix, flags, sink); });
}

void CurrentBrowserHistory::enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                                             const std::function<void(HistoryRecord&&)>& sink,
                                             const std::atomic<bool>& cancel) {
    // Not m_history, which the window's calls may be using; the two histories share only
    // m_skipped.
    BrowserHistory history(m_profiles.find(), m_clock);
    reading(history, [&] { history.enumerateVisited(prefix, from, to, sink, cancel); });
}

QStringList CurrentBrowserHistory::skippedProfiles() const {
    const std::lock_guard lock(m_skippedMutex);
    return m_skipped;
}

void CurrentBrowserHistory::addUrl(const QString& url, const QString& title, std::uint32_t flags) {
    current().addUrl(url, title, flags);
}

void CurrentBrowserHistory::deleteUrl(const QString& url, std::uint32_t flags) {
    current().deleteUrl(url, flags);
}

void CurrentBrowserHistory::clearHistory() {
    current().clearHistory();
}
