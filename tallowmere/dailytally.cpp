#include "dailytally.h"

#include "curlhistory.h"
#include "datetext.h"
#include "settingsfile.h"
#include "tallybaselines.h"
#include "urlhistoryitem.h"
#include "workerror.h"

#include <QUuid>

#include <algorithm>
#include <limits>

namespace {

const QString Cross = QStringLiteral("×");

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

QString num(std::int64_t value)
{
    return QString::number(value);
}

} // namespace

bool isMoveTitle(const QString& title)
{
    return trimBlanks(title).endsWith(QStringLiteral("转移分类"));
}

DailyTally::DailyTally(CURLHistory& history, SettingsFile& settings, const DayStore& store, QString monthTable,
                       const std::atomic<bool>& cancel)
    : m_history(history), m_settings(settings), m_store(store), m_monthTable(std::move(monthTable)), m_cancel(cancel)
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

    // Only the site's pages last visited on the day can count, so only they are read from the history, through
    // the browser's time index; the walk keeps its own snapshot, which a clear of the history during the walk
    // does not change.
    m_history.RefreshDay(site, statDate, m_cancel);
    const HistorySnapshot snapshot = m_history.NewEnum();
    for (const auto& item : *snapshot) {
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

TallyResult DailyTally::run(const QDate& statDate, bool today, bool sweeper)
{
    try {
        const QString day = dateText(statDate);
        walk(statDate, sweeper);
        const DayRow row = today ? tallyToday(day, sweeper) : tallyPastDay(day, sweeper);
        return {0, tallyRow(day, row.counts, sweeper), m_history.skippedProfiles()};
    } catch (const WorkError& e) {
        return {e.number(), {}, m_history.skippedProfiles()};
    }
}

void DailyTally::settle(const QString& today)
{
    TallyBaselines baselines(m_settings);
    const std::optional<TallyBaselines::Record> record = baselines.pending();
    if (!record)
        return;
    // A record of another day belongs to baselines that the day's sign-in check has reset since.
    const bool stored = record->day == today && m_store.hasTallyMark(record->mark);
    if (!(stored ? baselines.complete(*record) : baselines.withdraw()))
        throw WorkError(ErrorNumber::SettingsNotWritable, "cannot settle the last tally in the settings file");
}

DayRow DailyTally::tallyToday(const QString& day, bool sweeper)
{
    settle(day);
    TallyBaselines baselines(m_settings);
    const TallyBaselines::Values before = baselines.read();
    const std::int32_t counter[4] = {m_counts.answers, m_counts.reports, m_counts.moves, m_counts.deletes};

    TallyBaselines::Record record{QUuid::createUuid().toString(QUuid::WithoutBraces), day, {}};
    for (int k = 0; k < 4; ++k) {
        if (!(sweeper && k == 2))
            record.values[static_cast<std::size_t>(k)] = counter[k];
    }
    // Without a record of what is about to be stored, a crash before the baselines are written would make the
    // next tally add the same growth again.
    if (!baselines.announce(record))
        throw WorkError(ErrorNumber::SettingsNotWritable, "cannot write the tally record to the settings file");

    const DayRow row = m_store.changeDay(
        m_monthTable, day,
        [&](const std::optional<DayRow>& stored) {
            DayChange change;
            if (stored)
                requireShown(*stored, sweeper);
            for (int k = 0; k < 4; ++k) {
                if (sweeper && k == 2)
                    continue;
                if (!stored) {
                    change.set(TallyColumns[k], counter[k]);
                    continue;
                }
                const auto& base = before[static_cast<std::size_t>(k)];
                if (!base)
                    throw WorkError(ErrorNumber::TypeMismatch,
                                    "baseline " + TallyBaselines::key(k + 1).toStdString() + " is not a number");
                // Fewer pages than the baseline (history cleared by the browser, a profile gone) add nothing;
                // the stored count never goes down.
                const std::int64_t growth = std::max<std::int64_t>(0, std::int64_t{counter[k]} - *base);
                change.set(TallyColumns[k], checked(std::int64_t{stored->counts[TallyColumns[k]]} + growth));
            }
            return change;
        },
        {.countedPages = {}, .tallyMark = record.mark});

    // Should this write fail, the record stays and the next tally writes the baselines from it.
    baselines.complete(record);
    return row;
}

DayRow DailyTally::tallyPastDay(const QString& day, bool sweeper)
{
    const std::int32_t counter[4] = {m_counts.answers, m_counts.reports, m_counts.moves, m_counts.deletes};
    return m_store.changeDay(m_monthTable, day, [&](const std::optional<DayRow>& stored) {
        DayChange change;
        if (stored)
            requireShown(*stored, sweeper);
        for (int k = 0; k < 4; ++k) {
            if (sweeper && k == 2)
                continue;
            // A past day's stored value is never lowered: the history may have lost pages since.
            if (!stored || counter[k] > stored->counts[TallyColumns[k]])
                change.set(TallyColumns[k], counter[k]);
        }
        return change;
    });
}

void requireShown(const DayRow& row, bool sweeper)
{
    if (sweeper)
        row.require({DayColumn::Answers, DayColumn::Reports, DayColumn::Deletes});
    else
        row.require({DayColumn::Answers, DayColumn::Reports, DayColumn::Moves, DayColumn::Deletes,
                     DayColumn::Recommends, DayColumn::Featured});
}

QStringList tallyRow(const QString& date, const DayCounts& c, bool sweeper)
{
    const auto n = [&](DayColumn column) { return num(c[column]); };
    if (sweeper)
        return {date,
                n(DayColumn::Answers),
                n(DayColumn::Reports),
                Cross,
                n(DayColumn::Deletes),
                Cross,
                Cross,
                num(std::int64_t{c[DayColumn::Answers]} + c[DayColumn::Reports] + c[DayColumn::Deletes])};
    return {date,
            n(DayColumn::Answers),
            n(DayColumn::Reports),
            n(DayColumn::Moves),
            n(DayColumn::Deletes),
            n(DayColumn::Recommends),
            n(DayColumn::Featured),
            num(std::int64_t{c[DayColumn::Moves]} + c[DayColumn::Deletes] + c[DayColumn::Recommends] +
                c[DayColumn::Featured])};
}
