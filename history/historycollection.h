#pragma once

#include "historyitem.h"
#include "historyservice.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A snapshot of the history's items, shared by the collection and by every walk started on it.
using HistorySnapshot = std::shared_ptr<const std::vector<std::shared_ptr<const HistoryItem>>>;

// The browser history as the statistics window sees it: a snapshot of entries, read anew on demand, and the
// few history operations the program needs. Failures of the history service propagate as WorkError.
class HistoryCollection {
public:
    // Reads nothing yet: the owner calls refresh({}, 0) when it is ready to handle a failure.
    explicit HistoryCollection(HistoryService& service);

    // Adds the URL to the history; the snapshot is not re-read.
    void addUrl(const QString& url, const QString& title, std::uint32_t flags);
    int count() const;
    // Clears the whole history, then re-reads the snapshot with no prefix.
    void clear();
    // Replaces the snapshot by the entries whose URL begins with `urlStartsWith` (all when it is empty). When the
    // reading cannot start the old snapshot stays; when it fails part-way the snapshot holds what was read.
    void refresh(const QString& urlStartsWith, std::uint32_t flags);
    // Replaces the snapshot by the entries whose URL begins with `urlStartsWith` and whose last visit falls on
    // the local day `day` (the offset in force at each visit decides), read through the browser's time index.
    // The reading may run on another thread than the window's and stops with WorkError(Cancelled) once
    // `cancel` turns true; on any failure the old snapshot stays.
    void refreshDay(const QString& urlStartsWith, const QDate& day, const std::atomic<bool>& cancel);
    // The profiles the last reading skipped because they could not be read (see HistoryService).
    QStringList skippedProfiles() const { return m_service.skippedProfiles(); }
    // The item at 1-based `index`; WorkError(OutOfRange) outside 1..count().
    std::shared_ptr<const HistoryItem> item(int index) const;
    // Deletes the item's URL from the history and takes the item out of the snapshot (later items move up).
    void remove(int index);
    // Deletes the URL from the history, then re-reads the snapshot with no prefix.
    void deleteUrl(const QString& url, std::uint32_t flags);
    // The current snapshot, for a walk that stays valid whatever happens to the collection meanwhile.
    HistorySnapshot snapshot() const { return m_items; }

private:
    HistoryService& m_service;
    HistorySnapshot m_items;
};
