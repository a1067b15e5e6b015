#pragma once

#include "historyservice.h"
#include "workerror.h"

#include <QDateTime>

#include <vector>

// The browser history as a list the test fills; a running browser makes writes fail as the real files do.
class FakeHistory : public HistoryService {
public:
    void enumerate(const QString& prefix, std::uint32_t, const std::function<void(HistoryRecord&&)>& sink) override
    {
        ++enumerations;
        if (noProfile)
            throw WorkError(ErrorNumber::NoBrowserProfile, "no browser profile");
        for (const HistoryRecord& r : records) {
            if (prefix.isEmpty() || r.url.value_or(QString()).startsWith(prefix))
                sink(HistoryRecord(r));
        }
    }
    void enumerateVisited(const QString& prefix, std::uint64_t from, std::uint64_t to,
                          const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>& cancel) override
    {
        ++dayReadings;
        if (onDayReading)
            onDayReading();
        if (cancel)
            throw WorkError(ErrorNumber::Cancelled, "called off");
        if (noProfile)
            throw WorkError(ErrorNumber::NoBrowserProfile, "no browser profile");
        for (const HistoryRecord& r : records) {
            if ((prefix.isEmpty() || r.url.value_or(QString()).startsWith(prefix)) && r.lastVisited >= from &&
                r.lastVisited < to)
                sink(HistoryRecord(r));
        }
    }
    QStringList skippedProfiles() const override { return skipped; }
    void addUrl(const QString& url, const QString& title, std::uint32_t) override
    {
        records.push_back({url, title, 0, 0, 0, 0});
    }
    void deleteUrl(const QString& url, std::uint32_t) override
    {
        std::erase_if(records, [&](const HistoryRecord& r) { return r.url == url; });
    }
    void clearHistory() override
    {
        if (browserRunning)
            throw WorkError(ErrorNumber::BrowserRunning, "history file is locked");
        records.clear();
    }

    // A page last visited at a local time.
    void visit(const QString& url, const QString& title, const QDateTime& local)
    {
        records.push_back({url, title, fileTime(local), 0, 0, 0});
    }
    static std::uint64_t fileTime(const QDateTime& local)
    {
        return (static_cast<std::uint64_t>(local.toMSecsSinceEpoch()) + 11644473600000ULL) * 10000ULL;
    }

    std::vector<HistoryRecord> records;
    bool browserRunning = false;
    bool noProfile = false; // as when no browser profile is found at all
    QStringList skipped;    // profiles a reading passed over
    int dayReadings = 0;
    // Runs at the start of each reading of a day, on the thread that reads.
    std::function<void()> onDayReading;
    int enumerations = 0;
};
