#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class CURLHistory;
class SettingsFile;
class WorkConnection;
class WorkRowSet;

// The counts of one walk over the history.
struct TallyCounts {
    std::int32_t answers = 0; // AnswerCount
    std::int32_t reports = 0; // ReportCount
    std::int32_t moves = 0;   // MoveCount
    std::int32_t deletes = 0; // DeleteCount: 32 bits like its column, so a large day cannot overflow it
};

// The daily tally: walks the browser history for the site's pages last visited on the statistics day, counts
// answers, reports, moves and deletions, and folds them into that day's row of the month table. For today the
// baselines "LastNum1" to "LastNum4" make repeated tallies add only what is new. Failures throw WorkError; the
// window maps their numbers to messages.
class DailyTally {
public:
    struct Hooks {
        std::function<void()> processEvents;             // let the window handle pending events during the walk
        std::function<void(const QStringList&)> addRow;  // add a result row to the list (text and 7 sub-items)
    };

    DailyTally(CURLHistory& history, SettingsFile& settings, QString programDir, QString monthTable, Hooks hooks);

    // The walk and the store for `statDate`; `today` chooses the baseline rule, `sweeper` the counting mode.
    void run(const QDate& statDate, bool today, bool sweeper);

    // The walk alone, over the collection refreshed with the site's pages.
    TallyCounts walk(const QDate& statDate, bool sweeper);

    const TallyCounts& counts() const { return m_counts; }

private:
    void tallyToday(WorkConnection& conn, WorkRowSet& rs, bool sweeper);
    void tallyPastDay(WorkConnection& conn, WorkRowSet& rs, bool sweeper);
    void addNewRow(WorkConnection& conn, WorkRowSet& rs, bool sweeper);
    void writeBaselines(bool sweeper);
    // One list row: answers, reports, moves, deletions, recommendations, featured.
    void addResultRow(bool sweeper, const std::array<std::int32_t, 6>& values);
    std::int32_t baseline(int k);

    CURLHistory& m_history;
    SettingsFile& m_settings;
    QString m_programDir;
    QString m_monthTable;
    Hooks m_hooks;
    QString m_statDate;
    TallyCounts m_counts;
};

// Blank-trimmed title tests of the walk, exposed for the tests.
bool isMoveTitle(const QString& title);
