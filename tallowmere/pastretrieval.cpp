#include "pastretrieval.h"

#include "dailytally.h"
#include "datetext.h"
#include "workerror.h"

#include <array>
#include <map>

namespace {

const QString Cross = QStringLiteral("×");
const QString DateFormat = QStringLiteral("yyyy-M-d");

bool countedIn(bool sweeper, std::size_t column)
{
    const auto c = static_cast<DayColumn>(column);
    return !sweeper || c == DayColumn::Answers || c == DayColumn::Reports || c == DayColumn::Deletes;
}

std::int64_t dayTotal(const DayCounts& v, bool sweeper)
{
    return sweeper ? std::int64_t{v[DayColumn::Reports]} + v[DayColumn::Deletes]
                   : std::int64_t{v[DayColumn::Moves]} + v[DayColumn::Deletes] + v[DayColumn::Recommends] +
                         v[DayColumn::Featured];
}

// The day whose date text a stored row carries, when the walk over the days would find it under that text.
QDate listedDay(const QString& date)
{
    const QDate day = QDate::fromString(date, DateFormat);
    return day.isValid() && dateText(day) == date ? day : QDate();
}

} // namespace

const QStringList& listHeaders()
{
    static const QStringList headers = DayStore::columnNames() + QStringList{QStringLiteral("本次总量")};
    return headers;
}

QStringList RetrievalRows::at(qsizetype index) const
{
    if (index == m_days)
        return m_totals;
    const QString date = dateText(m_first.addDays(index));
    const auto found = m_stored->constFind(date);
    if (found == m_stored->cend())
        return {date, Cross, Cross, Cross, Cross, Cross, Cross, Cross};
    QStringList cells{found->date};
    for (std::size_t c = 0; c < DayColumnCount; ++c)
        cells << (countedIn(m_sweeper, c) ? QString::number(found->counts.values[c]) : Cross);
    cells << QString::number(dayTotal(found->counts, m_sweeper));
    return cells;
}

PastRetrieval::PastRetrieval(const DayStore& store, QString monthTable)
    : m_store(store), m_monthTable(std::move(monthTable))
{
}

RetrievalResult PastRetrieval::run(const QDate& first, const QDate& last, bool sweeper) const
{
    RetrievalResult result;
    result.reached = first;
    result.rows.m_first = first;
    result.rows.m_sweeper = sweeper;
    // The walk lists at least the first day.
    const QDate end = std::max(first, last);
    std::vector<DayRow> stored;
    try {
        stored = m_store.readMonth(m_monthTable);
    } catch (const WorkError& e) {
        result.error = e.number();
        return result;
    }

    // Only the stored rows of the range matter, in the order of their days: the walk over the range lists them
    // and stops at the first that cannot be shown.
    std::map<QDate, const DayRow*> inRange;
    for (const DayRow& row : stored) {
        const QDate day = listedDay(row.date);
        if (day.isValid() && day >= first && day <= end)
            inRange.emplace(day, &row);
    }
    auto listed = std::make_shared<QHash<QString, DayRow>>();
    std::array<std::int64_t, DayColumnCount> sums{};
    for (const auto& [day, row] : inRange) {
        try {
            requireShown(*row, sweeper);
        } catch (const WorkError& e) {
            // The days before it stay listed; no totals.
            result.error = e.number();
            result.reached = day;
            result.rows.m_days = first.daysTo(day);
            result.rows.m_stored = std::move(listed);
            return result;
        }
        listed->insert(row->date, *row);
        for (std::size_t c = 0; c < sums.size(); ++c) {
            if (countedIn(sweeper, c))
                sums[c] += row->counts.values[c];
        }
        result.grandTotal += dayTotal(row->counts, sweeper);
    }
    result.reached = end;
    result.rows.m_days = first.daysTo(result.reached) + 1;
    result.rows.m_stored = std::move(listed);

    QStringList totals{QStringLiteral("数量总计")};
    for (std::size_t c = 0; c < sums.size(); ++c)
        totals << (countedIn(sweeper, c) ? QString::number(sums[c]) : Cross);
    totals << QString::number(result.grandTotal);
    result.rows.m_totals = totals;
    return result;
}
