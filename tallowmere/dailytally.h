#pragma once

#include "ledger.h"
#include "siteaddress.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class HistoryCollection;
class SettingsFile;

// The counts of one walk over the history.
struct TallyCounts {
    std::int32_t answers = 0; // AnswerCount
    std::int32_t reports = 0; // ReportCount
    std::int32_t moves = 0;   // MoveCount
    std::int32_t deletes = 0; // DeleteCount: 32 bits like its column, so a large day cannot overflow it
};

// What a tally did: the list row of the day as stored, or the number of the failure that stopped it before
// anything was stored.
struct TallyResult {
    std::int32_t error = 0;
    QStringList row;
    // Browser profiles found on disk that could not be read and were passed over.
    QStringList skippedProfiles;
};

// The daily tally: walks the browser history for the site's pages last visited on the statistics day, counts
// answers, reports, moves and deletions, and adds them to the day in the ledger. For today this computer's
// baselines of the day make repeated tallies add only what has grown since the last one; they are stored with
// the counts in one transaction, so a tally killed at any moment has stored both or neither.
class DailyTally {
public:
    // Runs on any thread: the window runs it off its own. The reading of the history stops with
    // ErrorNumber::Cancelled once `cancel` turns true. `siteBase` is the site's address as the settings give it;
    // `settings` gives the baselines an earlier version kept there.
    DailyTally(HistoryCollection& history, QString siteBase, SettingsFile& settings, Ledger& ledger,
               const std::atomic<bool>& cancel);

    // The walk and the store for `statDate`; `today` chooses the baseline rule, `sweeper` the counting mode.
    TallyResult run(const QDate& statDate, bool today, bool sweeper);

    // The walk alone, over the collection refreshed with the site's pages last visited on the day.
    TallyCounts walk(const QDate& statDate, bool sweeper);

private:
    DayRow tallyToday(const QDate& day, bool sweeper, const Baselines& before);
    DayRow tallyPastDay(const QDate& day, bool sweeper);

    HistoryCollection& m_history;
    const SiteAddress m_site;
    SettingsFile& m_settings;
    Ledger& m_ledger;
    const std::atomic<bool>& m_cancel;
    TallyCounts m_counts;
};

// Blank-trimmed title tests of the walk, exposed for the tests.
bool isMoveTitle(const QString& title);
