#pragma once

#include "historyservice.h"
#include "workerror.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The browser history as a list the test fills, with failures the test arranges and a log of what was asked.
class FakeHistoryService : public HistoryService {
public:
    void enumerate(const QString& prefix, std::uint32_t flags,
                   const std::function<void(HistoryRecord&&)>& sink) override {
        ++enumerations;
        lastPrefix = prefix;
        lastFlags = flags;
        if (failAtStart)
            throw WorkError(failure, "cannot start");
        int handed = 0;
        for (const HistoryRecord& record : records) {
            if (!matches(record, prefix))
                continue;
            if (failAfter && handed == *failAfter)
                throw WorkError(failure, "failed part-way");
            sink(HistoryRecord(record));
            ++handed;
        }
    }
    void enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                          const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>& cancel) override {
        ++visitedEnumerations;
        lastPrefix = prefix;
        lastRange = {from, to};
        if (onDayReading)
            onDayReading();
        if (cancel)
            throw WorkError(ErrorNumber::Cancelled, "called off");
        if (failAtStart)
            throw WorkError(failure, "cannot start");
        for (const HistoryRecord& record : records) {
            if (cancel)
                throw WorkError(ErrorNumber::Cancelled, "called off");
            if (matches(record, prefix) && record.lastVisited >= from && record.lastVisited < to)
                sink(HistoryRecord(record));
        }
    }
    QStringList skippedProfiles() const override { return skipped; }
    void addUrl(const QString& url, const QString& title, std::uint32_t flags) override {
        if (failWrites)
            throw WorkError(failure, "cannot add");
        records.push_back({url, title, {}, {}, {}, flags});
    }
    void deleteUrl(const QString& url, std::uint32_t flags) override {
        if (failWrites)
            throw WorkError(failure, "cannot delete");
        deleted.emplace_back(url, flags);
        std::erase_if(records, [&](const HistoryRecord& r) { return r.url == url; });
    }
    void clearHistory() override {
        if (failWrites)
            throw WorkError(failure, "cannot clear");
        ++clears;
        records.clear();
    }

    // A page last visited at a local time.
    void visit(const QString& url, const QString& title, const QDateTime& local) {
        records.push_back({url, title, local.toUTC(), {}, {}, 0});
    }

    std::vector<HistoryRecord> records;
    QStringList skipped; // profiles a reading passed over

    // Readings fail with `failure` from the start, or after handing out `failAfter` records; writes fail with it
    // too when `failWrites` is set, as they do while the browser runs and holds its files.
    bool failAtStart = false;
    std::optional<int> failAfter;
    bool failWrites = false;
    std::int32_t failure = ErrorNumber::BrowserRunning;
    // Runs at the start of each reading of a range of visits, on the thread that reads.
    std::function<void()> onDayReading;

    int enumerations = 0;
    int visitedEnumerations = 0;
    int clears = 0;
    QString lastPrefix;
    std::uint32_t lastFlags = 0;
    std::pair<QDateTime, QDateTime> lastRange;
    std::vector<std::pair<QString, std::uint32_t>> deleted;

private:
    static bool matches(const HistoryRecord& record, const QString& prefix) {
        return prefix.isEmpty() || record.url.value_or(QString()).startsWith(prefix);
    }
};
