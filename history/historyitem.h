#pragma once

#include "historyservice.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// One entry of a history snapshot: an unchanging copy of the record the history service handed out.
class HistoryItem {
public:
    explicit HistoryItem(HistoryRecord record);

    // The three times as local date-times to the second, each with the local zone's offset in force at that time.
    // A missing time, or one whose local date falls before 1601 or after 9999, gives zeroDate().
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
    // The conversion of the three times, for any date-time.
    static QDateTime localDateTime(const QDateTime& time);

private:
    HistoryRecord m_record;
};
