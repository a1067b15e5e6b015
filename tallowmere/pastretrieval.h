#pragma once

#include "ledger.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The list's column headers: the month table's columns, then the row's total "本次总量".
const QStringList& listHeaders();

// The list of a retrieval: a row for every day of the range up to where it stopped, then the totals row when it
// went through. A day's row is made when it is asked for, so a range of any length costs what its stored rows
// cost, not what its days cost.
class RetrievalRows {
public:
    qsizetype size() const { return m_days + (m_totals.isEmpty() ? 0 : 1); }
    bool isEmpty() const { return size() == 0; }
    // The row at `index` (0 .. size() - 1): a day's date text and seven cells, or the totals row.
    QStringList at(qsizetype index) const;

    // The first day listed, how many days are listed, and whether the totals row ends the list.
    QDate first() const { return m_first; }
    qsizetype days() const { return m_days; }
    bool complete() const { return !m_totals.isEmpty(); }
    bool sweeper() const { return m_sweeper; }
    // How many of the listed days have a stored row.
    qsizetype storedDays() const { return m_stored->size(); }
    // Calls `visit(day, row)` for every listed day that has a stored row, in no particular order.
    template <typename Visit> void forEachStored(Visit visit) const
    {
        for (auto it = m_stored->cbegin(); it != m_stored->cend(); ++it)
            visit(it.value().day, it.value());
    }

private:
    friend class PastRetrieval;

    QDate m_first;
    qsizetype m_days = 0;
    bool m_sweeper = false;
    // The stored rows of the listed days, by their day.
    std::shared_ptr<const QHash<QDate, DayRow>> m_stored = std::make_shared<QHash<QDate, DayRow>>();
    QStringList m_totals;
};

// What a retrieval found: the list's rows; `reached` is the last day listed (where a failure stopped it), `error`
// the failure's number or 0.
struct RetrievalResult {
    std::int32_t error = 0;
    RetrievalRows rows;
    std::int64_t grandTotal = 0;
    QDate reached;
};

// Lists the stored counts of every day of a range, with a totals row. Reads only: the period is read from the
// ledger at once, without a write lock, so the other program is never kept waiting.
class PastRetrieval {
public:
    explicit PastRetrieval(const Ledger& ledger);

    RetrievalResult run(const QDate& first, const QDate& last, bool sweeper) const;
    // The list of a range from its stored days (in date order), as run() makes it from those it reads: with no
    // stored day, the list of a period in which nothing was stored.
    static RetrievalResult list(const QDate& first, const QDate& last, bool sweeper, const std::vector<DayRow>& stored);

private:
    const Ledger& m_ledger;
};
