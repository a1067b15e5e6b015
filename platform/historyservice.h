#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// One entry of the browser's URL history as the browser keeps it. Times are file times: 100-nanosecond ticks
// since 1601-01-01 UTC, 0 when the browser keeps no such time.
struct HistoryRecord {
    std::optional<QString> url;
    std::optional<QString> title;
    std::uint64_t lastVisited = 0;
    std::uint64_t lastUpdated = 0;
    std::uint64_t expires = 0;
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
    // The same, for the entries whose last visit lies in [from, to) (file times) alone, read through the
    // browser's own time index rather than by walking the history. May run on another thread than the window's;
    // stops with WorkError(Cancelled) soon after `cancel` turns true.
    virtual void enumerateVisited(const QString& prefix, std::uint64_t from, std::uint64_t to,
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
