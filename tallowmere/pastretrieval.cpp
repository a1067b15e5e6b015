/*
 * Builds a retrieval's list. run() reads the period from the ledger and list() walks its stored
 * rows in date order, keeping them in a hash by day and summing each column. RetrievalRows then
 * makes any day's row on demand from the first day, the day count and that hash. A reading failure
 * gives an empty list; a row the mode cannot show ends the list just before its day, without a
 * totals row.
 */
#include "pastretrieval.h"

#include "dailytally.h"
#include "datetext.h"
#include "listedday.h"
#include "workerror.h"

#include <array>

const QStringList& listHeaders()
{
    static const QStringList headers = Ledger::columnNames() + QStringList{QStringLiteral("本次总量")};
    return headers;
}

QStringList RetrievalRows::at(qsizetype index) const
{
    // Index m_days is one past the last listed day, where the totals row sits; m_totals is empty
    // when the list stopped early.
    if (index == m_days)
        return m_totals;
    const QDate day = m_first.addDays(index);
    const auto found = m_stored->constFind(day);
    if (found == m_stored->cend()) {
        const QString& cross = ListedDay::Cross;
        // A day with nothing stored shows its date and a cross in each of its seven cells.
        return {dateText(day), cross, cross, cross, cross, cross, cross, cross};
    }
    return ListedDay::cells(found->date(), found->counts, m_sweeper);
}

PastRetrieval::PastRetrieval(const Ledger& ledger) : m_ledger(ledger) {}

RetrievalResult PastRetrieval::run(const QDate& first, const QDate& last, bool sweeper) const {
    // The walk lists at least the first day.
    std::vector<DayRow> stored;
    try {
        // A `last` before `first` reads the first day only.
        stored = m_ledger.readPeriod(first, std::max(first, last));
    } catch (const WorkError& e) {
        RetrievalResult result;
        result.reached = first;
        result.rows.m_first = first;
        result.rows.m_sweeper = sweeper;
        result.error = e.number();
        return result;
    }
    return list(first, last, sweeper, stored);
}

RetrievalResult PastRetrieval::list(const QDate& first, const QDate& last, bool sweeper,
                                    const std::vector<DayRow>& stored) {
    RetrievalResult result;
    result.reached = first;
    result.rows.m_first = first;
    result.rows.m_sweeper = sweeper;
    const QDate end = std::max(first, last);

    // The stored days of the range in date order: the walk over the range lists them and stops at the first that
    // cannot be shown.
    auto listed = std::make_shared<QHash<QDate, DayRow>>();
    listed->reserve(static_cast<qsizetype>(stored.size()));
    std::array<std::int64_t, DayColumnCount> sums{};
    for (const DayRow& row : stored) {
        try {
            ListedDay::requireShown(row, sweeper);
        } catch (const WorkError& e) {
            // The days before it stay listed; no totals.
            result.error = e.number();
            result.reached = row.day;
            // Example: with the first day the 1st of a month and the failing row on the 4th,
            // daysTo gives 3, so the 1st to the 3rd stay listed.
            result.rows.m_days = first.daysTo(row.day);
            result.rows.m_stored = std::move(listed);
            return result;
        }
        listed->insert(row.day, row);
        for (std::size_t c = 0; c < sums.size(); ++c)
            sums[c] += row.counts.values[c];
        result.grandTotal += ListedDay::total(row.counts, sweeper);
    }
    result.reached = end;
    // Example: the 1st to the 31st of a month gives 30 + 1 = 31 days.
    result.rows.m_days = first.daysTo(result.reached) + 1;
    result.rows.m_stored = std::move(listed);

    QStringList totals{QStringLiteral("数量总计")};
    for (std::size_t c = 0; c < sums.size(); ++c)
        totals << (ListedDay::shows(static_cast<DayColumn>(c), sweeper) ? QString::number(sums[c]) : ListedDay::Cross);
    totals << QString::number(result.grandTotal);
    result.rows.m_totals = totals;
    return result;
}
