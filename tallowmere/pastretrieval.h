#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class DayStore;

// What a retrieval found: a list row for every day of the range up to where it stopped, then the totals row
// when it went through; `reached` is the last day listed (where a failure stopped it), `error` the failure's
// number or 0.
struct RetrievalResult {
    std::int32_t error = 0;
    std::vector<QStringList> rows;
    std::int64_t grandTotal = 0;
    QDate reached;
};

// Lists the stored counts of every day of a range from the month table, with a totals row. Reads only: the
// month is read once, without a write lock, so the other program is never kept waiting.
class PastRetrieval {
public:
    PastRetrieval(const DayStore& store, QString monthTable);

    RetrievalResult run(const QDate& first, const QDate& last, bool sweeper) const;

private:
    const DayStore& m_store;
    QString m_monthTable;
};
