#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class SettingsFile;

// The day's tally baselines, keys "LastNum1" to "LastNum4" of section "setup": what this computer's tallies of
// today have already added to the database. A tally of today stores its counts and then its new baselines;
// between the two it keeps a record ("LastTally": mark, day and the new baselines) so that after a crash the next
// tally can tell from the database whether the counts were stored, and so never adds them twice nor drops
// the new baselines.
class TallyBaselines {
public:
    using Values = std::array<std::optional<std::int32_t>, 4>;

    struct Record {
        QString mark;
        QString day;
        Values values; // a baseline the tally does not write (moves in sweeper mode) is empty
    };

    explicit TallyBaselines(SettingsFile& settings);

    static const QString& key(int k); // 1 to 4

    // Each baseline as a number; nothing for one that is missing or is not a number.
    Values read();
    // All four to "0", and an unsettled tally forgotten, in one write; with `signInDay`, "LastQdDate" too.
    // False when the settings file could not be written.
    bool reset(const std::optional<QString>& signInDay = std::nullopt);

    // The record of a tally whose outcome is not yet settled.
    std::optional<Record> pending();
    bool announce(const Record& record);
    // The tally's counts are stored: its baselines are written and its record removed, in one write.
    bool complete(const Record& record);
    // The tally's counts were not stored: its record goes.
    bool withdraw();

private:
    SettingsFile& m_settings;
};
