#include "pastretrieval.h"

#include "dailytally.h"
#include "datetext.h"
#include "daystore.h"
#include "workerror.h"

#include <QHash>

#include <array>

namespace {

const QString Cross = QStringLiteral("×");

bool countedIn(bool sweeper, std::size_t column)
{
    const auto c = static_cast<DayColumn>(column);
    return !sweeper || c == DayColumn::Answers || c == DayColumn::Reports || c == DayColumn::Deletes;
}

} // namespace

PastRetrieval::PastRetrieval(const DayStore& store, QString monthTable)
    : m_store(store), m_monthTable(std::move(monthTable))
{
}

RetrievalResult PastRetrieval::run(const QDate& first, const QDate& last, bool sweeper) const
{
    RetrievalResult result;
    result.reached = first;
    std::array<std::int64_t, DayColumnCount> sums{};
    try {
        const std::vector<DayRow> stored = m_store.readMonth(m_monthTable);
        QHash<QString, const DayRow*> byDate;
        byDate.reserve(static_cast<qsizetype>(stored.size()));
        for (const DayRow& row : stored)
            byDate.insert(row.date, &row);

        for (QDate day = first;; day = day.addDays(1)) {
            result.reached = day;
            const QString date = dateText(day);
            const auto found = byDate.constFind(date);
            if (found == byDate.cend()) {
                result.rows.push_back({date, Cross, Cross, Cross, Cross, Cross, Cross, Cross});
            } else {
                const DayRow& row = **found;
                requireShown(row, sweeper);
                QStringList cells{row.date};
                for (std::size_t c = 0; c < sums.size(); ++c) {
                    if (countedIn(sweeper, c)) {
                        cells << QString::number(row.counts.values[c]);
                        sums[c] += row.counts.values[c];
                    } else {
                        cells << Cross;
                    }
                }
                const DayCounts& v = row.counts;
                const std::int64_t dayTotal = sweeper ? std::int64_t{v[DayColumn::Reports]} + v[DayColumn::Deletes]
                                                      : std::int64_t{v[DayColumn::Moves]} + v[DayColumn::Deletes] +
                                                            v[DayColumn::Recommends] + v[DayColumn::Featured];
                cells << QString::number(dayTotal);
                result.grandTotal += dayTotal;
                result.rows.push_back(cells);
            }
            if (day >= last)
                break;
        }
    } catch (const WorkError& e) {
        result.error = e.number();
        return result;
    }

    QStringList totals{QStringLiteral("数量总计")};
    for (std::size_t c = 0; c < sums.size(); ++c)
        totals << (countedIn(sweeper, c) ? QString::number(sums[c]) : Cross);
    totals << QString::number(result.grandTotal);
    result.rows.push_back(totals);
    return result;
}
