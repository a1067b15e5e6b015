#include "historyitem.h"

#include <ctime>
#include <limits>

namespace {

constexpr std::int64_t TicksPerSecond = 10000000;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t UnixEpochSeconds = 11644473600LL;
// The date-time form the times end in covers the years 100 to 9999.
const QDate LastDate(9999, 12, 31);

void cutAtNul(std::optional<QString>& text) {
    if (!text)
        return;
    const qsizetype nul = text->indexOf(QChar(u'\0'));
    if (nul >= 0)
        text->truncate(nul);
}

// The local zone's offset from UTC in force at `when` (seconds since 1970 UTC), as the C library sees it (TZ
// included). Zero where the C library cannot tell.
long offsetAt(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local))
        return 0;
    return local.tm_gmtoff;
}

} // namespace

HistoryItem::HistoryItem(HistoryRecord record) : m_record(std::move(record)) {
    // Cut once here: every read gives the same text, and the tally reads each URL at least once.
    cutAtNul(m_record.url);
    cutAtNul(m_record.title);
}

QDateTime HistoryItem::zeroDate() {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QDateTime HistoryItem::localDateTime(std::uint64_t fileTime) {
    // File times past 2^63 are refused by the conversion, as is anything before 1601 once shifted.
    if (fileTime == 0 || fileTime > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return zeroDate();
    // The offset in force at the time itself: a visit at 00:30 in summer belongs to that day, whatever the
    // season of the reading.
    const std::int64_t utcSeconds = std::int64_t(fileTime / TicksPerSecond) - UnixEpochSeconds;
    const long offset = offsetAt(static_cast<std::time_t>(utcSeconds));
    const std::int64_t localSeconds = std::int64_t(fileTime / TicksPerSecond) + offset;
    if (localSeconds < 0)
        return zeroDate();
    const std::int64_t unixSeconds = localSeconds - UnixEpochSeconds;
    const std::int64_t day = unixSeconds >= 0 ? unixSeconds / 86400 : -((-unixSeconds + 86399) / 86400);
    const QDate date = QDate(1970, 1, 1).addDays(day);
    if (!date.isValid() || date > LastDate)
        return zeroDate();
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(unixSeconds - day * 86400) * 1000);
    // A fixed offset keeps the wall-clock fields exactly as computed, even inside a daylight-saving gap.
    return QDateTime(date, time, Qt::OffsetFromUTC, int(offset));
}

QDateTime HistoryItem::lastVisited() const {
    return localDateTime(m_record.lastVisited);
}

QDateTime HistoryItem::expires() const {
    return localDateTime(m_record.expires);
}

QDateTime HistoryItem::lastUpdated() const {
    return localDateTime(m_record.lastUpdated);
}

QString HistoryItem::url() const {
    return m_record.url.value_or(QString());
}

QString HistoryItem::title() const {
    return m_record.title.value_or(QString());
}
