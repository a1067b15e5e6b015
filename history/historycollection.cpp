#include "historycollection.h"

#include "workerror.h"

HistoryCollection::HistoryCollection(HistoryService& service)
    : m_service(service), m_items(std::make_shared<const std::vector<std::shared_ptr<const HistoryItem>>>()) {}

void HistoryCollection::addUrl(const QString& url, const QString& title, std::uint32_t flags) {
    m_service.addUrl(url, title, flags);
}

int HistoryCollection::count() const {
    return int(m_items->size());
}

void HistoryCollection::clear() {
    m_service.clearHistory();
    refresh(QString(), 0);
}

void HistoryCollection::refresh(const QString& urlStartsWith, std::uint32_t flags) {
    auto items = std::make_shared<std::vector<std::shared_ptr<const HistoryItem>>>();
    // The history changes little between readings; growing the list step by step costs more than the guess.
    items->reserve(m_items->size());
    bool started = false;
    try {
        m_service.enumerate(urlStartsWith, flags, [&](HistoryRecord&& record) {
            started = true;
            items->push_back(std::make_shared<const HistoryItem>(std::move(record)));
        });
    } catch (...) {
        // Entries already handed out replace the snapshot; a reading that failed before any stays invisible.
        if (started)
            m_items = std::move(items);
        throw;
    }
    m_items = std::move(items);
}

void HistoryCollection::refreshDay(const QString& urlStartsWith, const QDate& day, const std::atomic<bool>& cancel) {
    // Local midnight to local midnight, 23 or 25 hours apart on the days the clocks change.
    const QDateTime from = day.startOfDay(Qt::LocalTime).toUTC();
    const QDateTime to = day.addDays(1).startOfDay(Qt::LocalTime).toUTC();
    auto items = std::make_shared<std::vector<std::shared_ptr<const HistoryItem>>>();
    m_service.enumerateVisited(
        urlStartsWith, from, to,
        [&](HistoryRecord&& record) { items->push_back(std::make_shared<const HistoryItem>(std::move(record))); },
        cancel);
    m_items = std::move(items);
}

std::shared_ptr<const HistoryItem> HistoryCollection::item(int index) const {
    if (index < 1 || index > count())
        throw WorkError(ErrorNumber::OutOfRange,
                        QStringLiteral("history item %1 is outside 1 to %2").arg(index).arg(count()));
    return (*m_items)[size_t(index - 1)];
}

void HistoryCollection::remove(int index) {
    const std::shared_ptr<const HistoryItem> removed = item(index);
    m_service.deleteUrl(removed->url(), 0);
    // Walks under way keep the old list; the collection moves on to a new one without the item.
    auto items = std::make_shared<std::vector<std::shared_ptr<const HistoryItem>>>(*m_items);
    items->erase(items->begin() + (index - 1));
    m_items = std::move(items);
}

void HistoryCollection::deleteUrl(const QString& url, std::uint32_t flags) {
    m_service.deleteUrl(url, flags);
    refresh(QString(), 0);
}
