/*
 * Applies 修改本日数据 to the ledger and parses what the user types for it. run() builds the whole day
 * inside one ledger change and reports either the stored row or the failure's number. countOf()
 * and columnOf() turn the user's text into counts and columns, and the dialog and the command line
 * both rely on them.
 */
#include "daycorrection.h"

#include "workerror.h"

#include <algorithm>
#include <limits>

DayCorrection::DayCorrection(Ledger& ledger) : m_ledger(ledger) {}

CorrectionResult DayCorrection::run(const QDate& day, const CountChanges& changes) const {
    CorrectionResult result;
    try {
        // With no value given, nothing is written, so the day is only read back; a day with no row
        // comes back as an empty row for that date.
        if (std::none_of(changes.begin(), changes.end(), [](const auto& value) { return value.has_value(); })) {
            const std::optional<DayRow> stored = m_ledger.readDay(day);
            result.row = stored.value_or(DayRow{day, {}, {}});
            return result;
        }
        // The counts not given are read inside the change, so they are the ones stored when it is
        // made.
        result.row = m_ledger.correctDay(day, [&changes](const std::optional<DayRow>& stored) {
            const DayRow now = stored.value_or(DayRow{});
            DayCounts counts;
            for (std::size_t c = 0; c < counts.values.size(); ++c) {
                if (changes[c]) {
                    counts.values[c] = *changes[c];
                    continue;
                }
                // A kept count that is empty in the ledger makes require throw, and the catch
                // below turns that into result.error.
                now.require({static_cast<DayColumn>(c)});
                counts.values[c] = now.counts.values[c];
            }
            return counts;
        });
    } catch (const WorkError& e) {
        result.error = e.number();
    }
    return result;
}

std::optional<std::int32_t> DayCorrection::countOf(const QString& text) {
    // Ten digits at most keeps toLongLong within 64 bits. "2147483648" passes the digit test but
    // fails the range test below, and "-1" or "+5" fail the digit test.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const qint64 value = text.toLongLong();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<DayColumn> DayCorrection::columnOf(const QString& name) {
    for (int c = 0; c < DayColumnCount; ++c) {
        const auto column = static_cast<DayColumn>(c);
        // The list's name must match exactly, while the short name ignores case, so "Moves" and
        // "moves" both give DayColumn::Moves.
        if (name == Ledger::columnName(column) || name.compare(shortNames().at(c), Qt::CaseInsensitive) == 0)
            return column;
    }
    return std::nullopt;
}

const QStringList& DayCorrection::shortNames() {
    // The order must follow DayColumn, since columnOf and the dialog index this list by column
    // number.
    static const QStringList names{QStringLiteral("answers"), QStringLiteral("reports"),    QStringLiteral("moves"),
                                   QStringLiteral("deletes"), QStringLiteral("recommends"), QStringLiteral("featured")};
    return names;
}
