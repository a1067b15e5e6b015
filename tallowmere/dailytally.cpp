#include "dailytally.h"

#include "listedday.h"

#include "earlierbaselines.h"
#include "historycollection.h"
#include "historyitem.h"
#include "settingsfile.h"
#include "workerror.h"

#include <algorithm>
#include <limits>

namespace {

// The tally's four counters in baseline order, with their columns.
constexpr DayColumn TallyColumns[4] = {DayColumn::Answers, DayColumn::Reports, DayColumn::Moves, DayColumn::Deletes};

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

} // namespace

bool isMoveTitle(const QString& title)
{
    return trimBlanks(title).endsWith(QStringLiteral("转移分类"));
}

DailyTally::DailyTally(HistoryCollection& history, QString siteBase, SettingsFile& settings, Ledger& ledger,
                       const std::atomic<bool>& cancel)
    : m_history(history), m_site(siteBase), m_settings(settings), m_ledger(ledger), m_cancel(cancel) {}

TallyCounts DailyTally::walk(const QDate& statDate, bool sweeper)
{
    m_counts = {};
    const QString solved = QStringLiteral("/z/UserSolvedQuestion,$");
    const QString pending = QStringLiteral("/z/UserPendingQuestion,$");
    const QString answered = QStringLiteral("回答成功");
    const QString report = QStringLiteral("检举");

    // Only the site's pages last visited on the day can count, so only they are read from the history, through
    // the browser's time index; the walk keeps its own snapshot, which a clear of the history during the walk
    // does not change.
    m_history.refreshDay(m_site.text(), statDate, m_cancel);
    const HistorySnapshot snapshot = m_history.snapshot();
    for (const auto& item : *snapshot) {
        const QString url = item->url();
        // The history gives every address that begins with the site's text; only the site's own pages count.
        if (!m_site.contains(url))
            continue;
        if (item->lastVisited().date() != statDate)
            continue;
        const QString title = item->title();
        if (title.startsWith(answered))
            m_counts.answers = checked(std::int64_t{m_counts.answers} + 1);
        if (title.startsWith(report))
            m_counts.reports = checked(std::int64_t{m_counts.reports} + 1);
        if (!sweeper && isMoveTitle(title))
            m_counts.moves = checked(std::int64_t{m_counts.moves} + 1);
        if (m_site.contains(url, solved))
            m_counts.deletes = checked(std::int64_t{m_counts.deletes} + 1);
        if (m_site.contains(url, pending))
            m_counts.deletes = checked(std::int64_t{m_counts.deletes} + 1);
    }
    return m_counts;
}

TallyResult DailyTally::run(const QDate& statDate, bool today, bool sweeper)
{
    try {
        // Today's baselines are read before the history: a reset that comes while the history is read (the
        // history cleared, a machine switch) is then seen when the counts are stored.
        Baselines before;
        if (today) {
            adoptEarlierBaselines(m_settings, m_ledger);
            before = m_ledger.readBaselines(statDate);
        }
        walk(statDate, sweeper);
        const DayRow row = today ? tallyToday(statDate, sweeper, before) : tallyPastDay(statDate, sweeper);
        return {0, ListedDay::cells(row.date(), row.counts, sweeper), m_history.skippedProfiles()};
    } catch (const WorkError& e) {
        return {e.number(), {}, m_history.skippedProfiles()};
    }
}

DayRow DailyTally::tallyToday(const QDate& day, bool sweeper, const Baselines& before) {
    const std::int32_t counter[4] = {m_counts.answers, m_counts.reports, m_counts.moves, m_counts.deletes};
    return m_ledger.changeDay(day, [&](const DayState& now) {
        DayChange change;
        if (now.row)
            ListedDay::requireShown(*now.row, sweeper);
        // Reset since this tally began: the history it read belongs to the baselines it began with, and the reset
        // ones stay for the next tally.
        const bool reset = now.baselines.resets != before.resets;
        const Baselines::Values& base = reset ? before.values : now.baselines.values;
        Baselines::Values next = now.baselines.values;
        for (std::size_t k = 0; k < 4; ++k) {
            // Sweeper mode neither counts moves nor touches their baseline.
            if (sweeper && k == 2)
                continue;
            // A day without a row takes the whole count. Fewer pages than the baseline (history cleared by the
            // browser, a profile gone) add nothing; the stored count never goes down.
            const std::int64_t growth =
                now.row ? std::max<std::int64_t>(0, std::int64_t{counter[k]} - base[k]) : counter[k];
            change.add(TallyColumns[k], checked(growth));
            next[k] = counter[k];
        }
        if (!reset)
            change.baselines = next;
        return change;
    });
}

DayRow DailyTally::tallyPastDay(const QDate& day, bool sweeper) {
    const std::int32_t counter[4] = {m_counts.answers, m_counts.reports, m_counts.moves, m_counts.deletes};
    return m_ledger.changeDay(day, [&](const DayState& now) {
        DayChange change;
        // The growth raises the stored counts to the history's: it holds only while they are as read.
        change.fromStoredCounts = true;
        if (now.row)
            ListedDay::requireShown(*now.row, sweeper);
        for (std::size_t k = 0; k < 4; ++k) {
            if (sweeper && k == 2)
                continue;
            // A past day's stored value is only ever raised to what the history holds: it may have lost pages.
            const std::int64_t kept = now.row ? now.row->counts[TallyColumns[k]] : 0;
            change.add(TallyColumns[k], checked(std::max<std::int64_t>(0, counter[k] - kept)));
        }
        return change;
    });
}
