#pragma once

#include "historyservice.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// One entry of a history snapshot: an unchanging copy of the record the history service handed out.
class HistoryItem {
public:
    explicit HistoryItem(HistoryRecord record);

    // The three times are the stored UTC file times shifted by the local zone's offset in force at that time,
    // to the second, as a date-time carrying that offset. A time of 0 or one that cannot be converted gives
    // 1899-12-30 00:00.
    QDateTime lastVisited() const;
    QDateTime expires() const;
    QDateTime lastUpdated() const;
    // The URL, up to its first NUL; empty when the entry has none.
    QString url() const;
    std::uint32_t flags() const { return m_record.flags; }
    // The page title, up to its first NUL; empty when the entry has none.
    QString title() const;

    // The date-time standing for a missing or unconvertible time.
    static QDateTime zeroDate();
    // The conversion of the three times, for any file time.
    static QDateTime localDateTime(std::uint64_t fileTime);

private:
    HistoryRecord m_record;
};
