#include "dailytally.h"

#include "curlhistory.h"
#include "datetext.h"
#include "settingsfile.h"
#include "urlhistoryitem.h"
#include "workconnection.h"
#include "workerror.h"
#include "workrowset.h"

#include <limits>

namespace {

const QString Setup = QStringLiteral("setup");
const QString Cross = QStringLiteral("×");

const QString& baselineKey(int k)
{
    static const QString keys[] = {QStringLiteral("LastNum1"), QStringLiteral("LastNum2"), QStringLiteral("LastNum3"),
                                   QStringLiteral("LastNum4")};
    return keys[k - 1];
}

std::int32_t checked(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw WorkError(ErrorNumber::Overflow, "count does not fit 32 bits");
    return static_cast<std::int32_t>(value);
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

QString num(std::int64_t value)
{
    return QString::number(value);
}

} // namespace

bool isMoveTitle(const QString& title)
{
    return trimBlanks(title).endsWith(QStringLiteral("转移分类"));
}

DailyTally::DailyTally(CURLHistory& history, SettingsFile& settings, QString programDir, QString monthTable,
                       Hooks hooks)
    : m_history(history), m_settings(settings), m_programDir(std::move(programDir)),
      m_monthTable(std::move(monthTable)), m_hooks(std::move(hooks))
{
}

TallyCounts DailyTally::walk(const QDate& statDate, bool sweeper)
{
    m_counts = {};
    const QString site = siteBaseUrl(m_settings);
    const QString solved = site + QStringLiteral("/z/UserSolvedQuestion,$");
    const QString pending = site + QStringLiteral("/z/UserPendingQuestion,$");
    const QString answered = QStringLiteral("回答成功");
    const QString report = QStringLiteral("检举");

    // Only the site's pages can count, so only they are read from the history; the walk keeps its own
    // snapshot, which a clear of the history during the walk does not change.
    m_history.Refresh(site, 0);
    const HistorySnapshot snapshot = m_history.NewEnum();
    for (const auto& item : *snapshot) {
        if (m_hooks.processEvents)
            m_hooks.processEvents();
        const QString url = item->Url();
        if (!url.startsWith(site))
            continue;
        if (item->LastVisited().date() != statDate)
            continue;
        const QString title = item->Title();
        if (title.startsWith(answered))
            m_counts.answers = checked(std::int64_t{m_counts.answers} + 1);
        if (title.startsWith(report))
            m_counts.reports = checked(std::int64_t{m_counts.reports} + 1);
        if (!sweeper && isMoveTitle(title))
            m_counts.moves = checked(std::int64_t{m_counts.moves} + 1);
        if (url.startsWith(solved))
            m_counts.deletes = checked(std::int64_t{m_counts.deletes} + 1);
        if (url.startsWith(pending))
            m_counts.deletes = checked(std::int64_t{m_counts.deletes} + 1);
    }
    return m_counts;
}

void DailyTally::run(const QDate& statDate, bool today, bool sweeper)
{
    m_statDate = dateText(statDate);
    walk(statDate, sweeper);

    const std::unique_ptr<WorkConnection> conn = OpenWorkDb(m_programDir);
    WorkRowSet rs;
    rs.Open(QStringLiteral("SELECT * FROM [") + m_monthTable + QStringLiteral("] where 统计日期='") + m_statDate +
                QLatin1Char('\''),
            *conn, CursorType::Keyset, LockType::Optimistic);
    if (today)
        tallyToday(*conn, rs, sweeper);
    else
        tallyPastDay(*conn, rs, sweeper);
}

std::int32_t DailyTally::baseline(int k)
{
    const QString text = m_settings.ReadIni(Setup, baselineKey(k)).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw WorkError(ErrorNumber::TypeMismatch, "baseline " + baselineKey(k).toStdString() + " is not a number");
    return checked(value);
}

void DailyTally::writeBaselines(bool sweeper)
{
    m_settings.WriteIni(Setup, baselineKey(1), num(m_counts.answers));
    m_settings.WriteIni(Setup, baselineKey(2), num(m_counts.reports));
    if (!sweeper)
        m_settings.WriteIni(Setup, baselineKey(3), num(m_counts.moves));
    m_settings.WriteIni(Setup, baselineKey(4), num(m_counts.deletes));
}

void DailyTally::addNewRow(WorkConnection& conn, WorkRowSet& rs, bool sweeper)
{
    rs.Close();
    rs.Open(QStringLiteral("SELECT * FROM [") + m_monthTable + QLatin1Char(']'), conn, CursorType::Keyset,
            LockType::Optimistic);
    rs.AddNew();
    rs.setValue(0, m_statDate.trimmed());
    rs.setValue(1, m_counts.answers);
    rs.setValue(2, m_counts.reports);
    if (!sweeper)
        rs.setValue(3, m_counts.moves);
    rs.setValue(4, m_counts.deletes);
    rs.Update();
}

void DailyTally::addResultRow(bool sweeper, const std::array<std::int32_t, 6>& v)
{
    // Sweeper mode shows "×" for what it does not count, and its total takes answers, reports and deletions.
    if (sweeper)
        m_hooks.addRow({m_statDate, num(v[0]), num(v[1]), Cross, num(v[3]), Cross, Cross,
                        num(std::int64_t{v[0]} + v[1] + v[3])});
    else
        m_hooks.addRow({m_statDate, num(v[0]), num(v[1]), num(v[2]), num(v[3]), num(v[4]), num(v[5]),
                        num(std::int64_t{v[2]} + v[3] + v[4] + v[5])});
}

void DailyTally::tallyToday(WorkConnection& conn, WorkRowSet& rs, bool sweeper)
{
    const TallyCounts& c = m_counts;
    if (rs.Eof()) {
        addResultRow(sweeper, {c.answers, c.reports, c.moves, c.deletes, 0, 0});
        addNewRow(conn, rs, sweeper);
        rs.Close();
        // Baselines follow the store: if it failed, the next tally must not subtract what was never added.
        writeBaselines(sweeper);
        return;
    }

    const std::int32_t counter[5] = {0, c.answers, c.reports, c.moves, c.deletes};
    for (int k = 1; k <= 4; ++k) {
        if (sweeper && k == 3)
            continue;
        rs.setValue(k, checked(std::int64_t{rs.intValue(k)} + counter[k] - baseline(k)));
    }
    rs.Update();
    addResultRow(sweeper, {rs.intValue(1), rs.intValue(2), sweeper ? 0 : rs.intValue(3), rs.intValue(4),
                           sweeper ? 0 : rs.intValue(5), sweeper ? 0 : rs.intValue(6)});
    rs.Close();
    writeBaselines(sweeper);
}

void DailyTally::tallyPastDay(WorkConnection& conn, WorkRowSet& rs, bool sweeper)
{
    const TallyCounts& c = m_counts;
    if (rs.Eof()) {
        addNewRow(conn, rs, sweeper);
        rs.Close();
        addResultRow(sweeper, {c.answers, c.reports, c.moves, c.deletes, 0, 0});
        return;
    }

    // A past day's stored value is never lowered: the history may have lost pages since.
    const std::int32_t counter[5] = {0, c.answers, c.reports, c.moves, c.deletes};
    for (int k = 1; k <= 4; ++k) {
        if (sweeper && k == 3)
            continue;
        if (counter[k] > rs.intValue(k))
            rs.setValue(k, counter[k]);
    }
    rs.Update();
    addResultRow(sweeper, {rs.intValue(1), rs.intValue(2), sweeper ? 0 : rs.intValue(3), rs.intValue(4),
                           sweeper ? 0 : rs.intValue(5), sweeper ? 0 : rs.intValue(6)});
    rs.Close();
}
