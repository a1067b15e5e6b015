#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Lists the stored counts of every day of a range from the month table, with a totals row. Reads only.
// Failures throw WorkError; the rows listed before a failure stay listed.
class PastRetrieval {
public:
    PastRetrieval(QString programDir, QString monthTable, std::function<void(const QStringList&)> addRow);

    // Walks from `first` to `last`; `first` moves along with the walk and ends on the last day listed (the day
    // at which a failure stopped it). Returns the grand total.
    std::int64_t run(QDate& first, const QDate& last, bool sweeper);

private:
    QString m_programDir;
    QString m_monthTable;
    std::function<void(const QStringList&)> m_addRow;
};
