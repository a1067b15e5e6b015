#pragma once

#include "ledger.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// New values for some of a day's six counts; a count without one keeps what is stored.
using CountChanges = std::array<std::optional<std::int32_t>, DayColumnCount>;

// What a correction came to: the day as stored afterwards, or the failure's number.
struct CorrectionResult {
    std::int32_t error = 0;
    DayRow row;
};

// 修改本日数据, from the list's menu or the command line: sets counts of a day to the values the user gives, in one
// change of the ledger, lower or higher than stored. The counts it is not given keep the values stored when the
// change is made, not those the user saw, so that a count the other program adds meanwhile is kept. This computer's
// baselines stay as they are: the next tally adds only what the history holds beyond them.
class DayCorrection {
public:
    explicit DayCorrection(Ledger& ledger);

    // A correction that gives no value changes nothing and succeeds with the day as stored. One that keeps a count
    // which is empty in the ledger fails with ErrorNumber::NullValue, changing nothing.
    CorrectionResult run(const QDate& day, const CountChanges& changes) const;

    // A count as the user writes it: decimal digits only, 0 to 2147483647.
    static std::optional<std::int32_t> countOf(const QString& text);
    // The column a name stands for: the list's name of it (回答问题 …) or its short English name (answers …).
    static std::optional<DayColumn> columnOf(const QString& name);
    // The short English names, in the order of the columns: answers, reports, moves, deletes, recommends, featured.
    static const QStringList& shortNames();

private:
    Ledger& m_ledger;
};
