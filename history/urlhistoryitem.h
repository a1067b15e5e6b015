#pragma once

#include "historyservice.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// One entry of a history snapshot: an unchanging copy of the record the history service handed out.
class URLHistoryItem {
public:
    explicit URLHistoryItem(HistoryRecord record);

    // The three times are the stored UTC file times shifted by the local zone's offset in force at that time,
    // to the second, as a date-time carrying that offset. A time of 0 or one that cannot be converted gives
    // 1899-12-30 00:00.
    QDateTime LastVisited() const;
    QDateTime Expires() const;
    QDateTime LastUpdated() const;
    // The URL, up to its first NUL; empty when the entry has none.
    QString Url() const;
    std::uint32_t Flags() const { return m_record.flags; }
    // The page title, up to its first NUL; empty when the entry has none.
    QString Title() const;

    // The date-time standing for a missing or unconvertible time.
    static QDateTime zeroDate();
    // The conversion of the three times, for any file time.
    static QDateTime localDateTime(std::uint64_t fileTime);

private:
    HistoryRecord m_record;
};
