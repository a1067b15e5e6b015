#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// One entry of the browser's URL history as the browser keeps it. Times are UTC date-times (Qt::UTC) to the
// millisecond, invalid when the browser keeps no such time or keeps one no reader takes for a time.
struct HistoryRecord {
    std::optional<QString> url;
    std::optional<QString> title;
    QDateTime lastVisited;
    QDateTime lastUpdated;
    QDateTime expires;
    std::uint32_t flags = 0;
};

// The browser's URL history. Every failure throws WorkError whose number says what went wrong and whose
// detail is a short English text for logs; a file held by a running browser is ErrorNumber::BrowserRunning.
class HistoryService {
public:
    virtual ~HistoryService() = default;
    // Calls `sink` for every entry whose URL begins with `prefix` (all entries when it is empty), in the
    // browser's order; entries outside the prefix are never handed out.
    virtual void enumerate(const QString& prefix, std::uint32_t flags,
                           const std::function<void(HistoryRecord&&)>& sink) = 0;
    // The same, for the entries whose last visit lies in [from, to) alone, read through the browser's own time
    // index rather than by walking the history. An invalid date-time counts as earlier than every valid one, as
    // Qt orders them: an invalid `from` takes in the entries without a last visit too, an invalid `to` gives
    // nothing. May run on another thread than the window's; stops with WorkError(Cancelled) soon after `cancel`
    // turns true.
    virtual void enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                                  const std::function<void(HistoryRecord&&)>& sink,
                                  const std::atomic<bool>& cancel) = 0;
    // The profiles that the last reading skipped because they could not be read, each as "<folder>: <why>";
    // empty when none was.
    virtual QStringList skippedProfiles() const { return {}; }
    virtual void addUrl(const QString& url, const QString& title, std::uint32_t flags) = 0;
    virtual void deleteUrl(const QString& url, std::uint32_t flags) = 0;
    // Empties what the browser shows as history; bookmarks and everything else stay.
    virtual void clearHistory() = 0;
};
