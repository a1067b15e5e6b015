#include "pastretrieval.h"

#include "datetext.h"
#include "workconnection.h"
#include "workrowset.h"

#include <array>
#include <memory>

namespace {

const QString Cross = QStringLiteral("×");
const std::array<QString, 6> Columns = {QStringLiteral("回答问题"), QStringLiteral("检举数量"), QStringLiteral("转移数量"),
                                        QStringLiteral("删除问题"), QStringLiteral("推荐数量"), QStringLiteral("加精数量")};

} // namespace

PastRetrieval::PastRetrieval(QString programDir, QString monthTable, std::function<void(const QStringList&)> addRow)
    : m_programDir(std::move(programDir)), m_monthTable(std::move(monthTable)), m_addRow(std::move(addRow))
{
}

std::int64_t PastRetrieval::run(QDate& first, const QDate& last, bool sweeper)
{
    std::array<std::int64_t, 6> sums{};
    std::int64_t grandTotal = 0;
    const qint64 days = first.daysTo(last);
    std::unique_ptr<WorkConnection> conn;
    for (qint64 i = 0; i <= days; ++i) {
        // A fresh connection for every day, as each day is one look-up of its own.
        conn.reset();
        conn = OpenWorkDb(m_programDir);
        WorkRowSet rs;
        rs.Open(QStringLiteral("SELECT * FROM [") + m_monthTable + QStringLiteral("] where 统计日期='") +
                    dateText(first) + QLatin1Char('\''),
                *conn, CursorType::Keyset, LockType::ReadOnly);
        if (!rs.Eof()) {
            std::array<std::int64_t, 6> v{};
            for (std::size_t c = 0; c < v.size(); ++c) {
                if (!sweeper || c == 0 || c == 1 || c == 3)
                    v[c] = rs.intValue(Columns[c]);
            }
            const QString date = rs.textValue(QStringLiteral("统计日期")).trimmed();
            std::int64_t dayTotal = 0;
            QStringList row{date};
            if (sweeper) {
                row << QString::number(v[0]) << QString::number(v[1]) << Cross << QString::number(v[3]) << Cross
                    << Cross;
                dayTotal = v[1] + v[3];
                sums[0] += v[0];
                sums[1] += v[1];
                sums[3] += v[3];
            } else {
                for (std::size_t c = 0; c < v.size(); ++c) {
                    row << QString::number(v[c]);
                    sums[c] += v[c];
                }
                dayTotal = v[2] + v[3] + v[4] + v[5];
            }
            row << QString::number(dayTotal);
            grandTotal += dayTotal;
            m_addRow(row);
            rs.Close();
        } else {
            m_addRow({dateText(first), Cross, Cross, Cross, Cross, Cross, Cross, Cross});
        }
        if (first < last)
            first = first.addDays(1);
    }

    QStringList totals{QStringLiteral("数量总计")};
    for (std::size_t c = 0; c < sums.size(); ++c) {
        const bool counted = !sweeper || c == 0 || c == 1 || c == 3;
        totals << (counted ? QString::number(sums[c]) : Cross);
    }
    totals << QString::number(grandTotal);
    m_addRow(totals);
    return grandTotal;
}
