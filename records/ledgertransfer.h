#pragma once

#include "ledger.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

// What a work database file holds that --move-to-server copies to a server: the file's identity (kept in the file,
// so that a copy of the file is the same file), every stored day, the baselines of every computer that tallied
// into it, and the counted cache pages not yet forgotten.
struct FileHoldings {
    QString identity;
    std::vector<DayRow> days;
    struct ComputerBaselines {
        QString computer;
        QDate day;
        Baselines::Values values{};
    };
    std::vector<ComputerBaselines> baselines;
    QStringList countedPages;
};

// What a move of a file's days did: days the server did not hold, days it held and that were added to, days that
// an earlier move of the same file had copied whole already, and the counts copied, by column.
struct MoveOutcome {
    int newDays = 0;
    int addedDays = 0;
    int daysMovedBefore = 0;
    std::array<std::int64_t, DayColumnCount> counts{};
};
