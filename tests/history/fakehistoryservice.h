/*
 * Stands in for the history service in tests. Reads walk the records vector in order and pass
 * copies of matching records to the sink, and writes change that vector. Public counters and
 * last-argument fields record each call so tests can assert on them. Tests set failAtStart,
 * failAfter, failWrites and failure beforehand to make the next call throw a WorkError.
 */
#pragma once

#include "historyservice.h"
#include "workerror.h"

#include <vector>

// A history service over a list of records, with failures the test arranges and a log of what was asked.
class FakeHistoryService : public HistoryService {
public:
    void enumerate(const QString& prefix, std::uint32_t flags,
                   const std::function<void(HistoryRecord&&)>& sink) override {
        // Counted and logged before the failure check, so even a call that fails at start shows up
        // in enumerations, lastPrefix and lastFlags.
        ++enumerations;
        lastPrefix = prefix;
        lastFlags = flags;
        if (failAtStart)
            throw WorkError(failure, "cannot start");
        int handed = 0;
        for (const HistoryRecord& record : records) {
            // A record with no url never matches a non-empty prefix.
            if (!prefix.isEmpty() && !record.url.value_or(QString()).startsWith(prefix))
                continue;
            // failAfter counts records handed over, not records scanned: with 2 and prefix "http"
            // the third match throws, and with 0 the call throws before the first match.
            if (failAfter && handed == *failAfter)
                throw WorkError(failure, "failed part-way");
            // Copied because the sink takes an rvalue, which keeps records intact for later calls.
            HistoryRecord copy = record;
            sink(std::move(copy));
            ++handed;
        }
    }
    void enumerateVisited(const QString& prefix, std::uint64_t from, std::uint64_t to,
                          const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>& cancel) override {
        ++visitedEnumerations;
        lastPrefix = prefix;
        lastRange = {from, to};
        if (failAtStart)
            throw WorkError(failure, "cannot start");
        for (const HistoryRecord& record : records) {
            // Cancel is checked before each record, so a cancel set during the walk stops it at
            // the next record.
            if (cancel)
                throw WorkError(ErrorNumber::Cancelled, "called off");
            if (!prefix.isEmpty() && !record.url.value_or(QString()).startsWith(prefix))
                continue;
            // The range is half-open: a visit at from is kept, a visit at to is not.
            if (record.lastVisited < from || record.lastVisited >= to)
                continue;
            HistoryRecord copy = record;
            sink(std::move(copy));
        }
    }
    QStringList skippedProfiles() const override { return skipped; }
    void addUrl(const QString& url, const QString& title, std::uint32_t flags) override {
        if (failWrites)
            throw WorkError(failure, "cannot add");
        records.push_back({url, title, 0, 0, 0, flags});
    }
    void deleteUrl(const QString& url, std::uint32_t flags) override {
        if (failWrites)
            throw WorkError(failure, "cannot delete");
        deleted.emplace_back(url, flags);
        // The call is logged first, then every record with that url is removed, duplicates
        // included.
        std::erase_if(records, [&](const HistoryRecord& r) { return r.url == url; });
    }
    void clearHistory() override {
        if (failWrites)
            throw WorkError(failure, "cannot clear");
        ++clears;
        records.clear();
    }

    std::vector<HistoryRecord> records;
    bool failAtStart = false;
    std::optional<int> failAfter;
    bool failWrites = false;
    std::int32_t failure = ErrorNumber::BrowserRunning;

    QStringList skipped;

    int enumerations = 0;
    int visitedEnumerations = 0;
    std::pair<std::uint64_t, std::uint64_t> lastRange;
    int clears = 0;
    QString lastPrefix;
    std::uint32_t lastFlags = 0;
    std::vector<std::pair<QString, std::uint32_t>> deleted;
};
