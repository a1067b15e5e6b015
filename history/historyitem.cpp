#include "historyitem.h"

namespace {

// The local dates a time may fall on; a time on any other shows as the zero date.
const QDate FirstDate(1601, 1, 1);
const QDate LastDate(9999, 12, 31);

void cutAtNul(std::optional<QString>& text) {
    if (!text)
        return;
    const qsizetype nul = text->indexOf(QChar(u'\0'));
    if (nul >= 0)
        text->truncate(nul);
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

QDateTime HistoryItem::localDateTime(const QDateTime& time) {
    if (!time.isValid())
        return zeroDate();
    // Whole seconds, cut towards the past. Qt converts with the offset in force at the time itself (a visit at 00:30
    // in summer belongs to that day, whatever the season of the reading), and reads a changed TZ each time.
    const qint64 milliseconds = time.toMSecsSinceEpoch() % 1000;
    const QDateTime local = time.addMSecs(-(milliseconds < 0 ? milliseconds + 1000 : milliseconds)).toLocalTime();
    if (local.date() < FirstDate || local.date() > LastDate)
        return zeroDate();
    return local;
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
