#include "curlhistory.h"

#include "workerror.h"

#include <ctime>

CURLHistory::CURLHistory(HistoryService& service)
    : m_service(service), m_items(std::make_shared<const std::vector<std::shared_ptr<const URLHistoryItem>>>()) {}

void CURLHistory::AddURL(const QString& url, const QString& title, std::uint32_t flags) {
    m_service.addUrl(url, title, flags);
}

int CURLHistory::Count() const {
    return int(m_items->size());
}

void CURLHistory::Clear() {
    m_service.clearHistory();
    Refresh(QString(), 0);
}

void CURLHistory::Refresh(const QString& urlStartsWith, std::uint32_t flags) {
    // The items convert their times with the C library's idea of the local zone; let it notice a changed zone
    // once per reading rather than once per time.
    tzset();
    auto items = std::make_shared<std::vector<std::shared_ptr<const URLHistoryItem>>>();
    // The history changes little between readings; growing the list step by step costs more than the guess.
    items->reserve(m_items->size());
    bool started = false;
    try {
        m_service.enumerate(urlStartsWith, flags, [&](HistoryRecord&& record) {
            started = true;
            items->push_back(std::make_shared<const URLHistoryItem>(std::move(record)));
        });
    } catch (...) {
        // Entries already handed out replace the snapshot; a reading that failed before any stays invisible.
        if (started)
            m_items = std::move(items);
        throw;
    }
    m_items = std::move(items);
}

void CURLHistory::RefreshDay(const QString& urlStartsWith, const QDate& day, const std::atomic<bool>& cancel) {
    tzset();
    // The day's bounds as file times: local midnight to local midnight, 23 or 25 hours apart on the days the
    // clocks change.
    const auto fileTime = [](const QDateTime& when) {
        return std::uint64_t(when.toMSecsSinceEpoch() + 11644473600000LL) * 10000;
    };
    const std::uint64_t from = fileTime(day.startOfDay(Qt::LocalTime));
    const std::uint64_t to = fileTime(day.addDays(1).startOfDay(Qt::LocalTime));
    auto items = std::make_shared<std::vector<std::shared_ptr<const URLHistoryItem>>>();
    m_service.enumerateVisited(
        urlStartsWith, from, to,
        [&](HistoryRecord&& record) { items->push_back(std::make_shared<const URLHistoryItem>(std::move(record))); },
        cancel);
    m_items = std::move(items);
}

std::shared_ptr<const URLHistoryItem> CURLHistory::Item(int index) const {
    if (index < 1 || index > Count())
        throw WorkError(ErrorNumber::OutOfRange,
                        QStringLiteral("history item %1 is outside 1 to %2").arg(index).arg(Count()));
    return (*m_items)[size_t(index - 1)];
}

void CURLHistory::Remove(int index) {
    const std::shared_ptr<const URLHistoryItem> item = Item(index);
    m_service.deleteUrl(item->Url(), 0);
    // Walks under way keep the old list; the collection moves on to a new one without the item.
    auto items = std::make_shared<std::vector<std::shared_ptr<const URLHistoryItem>>>(*m_items);
    items->erase(items->begin() + (index - 1));
    m_items = std::move(items);
}

void CURLHistory::DeleteURL(const QString& url, std::uint32_t flags) {
    m_service.deleteUrl(url, flags);
    Refresh(QString(), 0);
}
