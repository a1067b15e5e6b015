#include "earlierbaselines.h"

#include "ledger.h"
#include "settingsfile.h"

#include <QStringList>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString Setup = QStringLiteral("setup");
const QString RecordKey = QStringLiteral("LastTally");
const QString SignInKey = QStringLiteral("LastQdDate");

QString baselineKey(int k) {
    return QStringLiteral("LastNum%1").arg(k);
}

std::optional<std::int32_t> number(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

void adoptEarlierBaselines(SettingsFile& settings, Ledger& ledger) {
    std::array<std::optional<std::int32_t>, 4> kept;
    bool found = false;
    for (int k = 1; k <= 4; ++k) {
        const QString text = settings.read(Setup, baselineKey(k));
        found = found || text != SettingsFile::Missing;
        kept[static_cast<std::size_t>(k - 1)] = number(text);
    }
    // "mark|day|answers|reports|moves|deletes"; a baseline the tally did not write is empty.
    const QString record = settings.read(Setup, RecordKey);
    found = found || record != SettingsFile::Missing;
    if (!found)
        return;

    // The baselines belong to the day of the last sign-in check, which set them to 0.
    const QString signInDay = settings.read(Setup, SignInKey);
    const QDate day = Ledger::dayOf(signInDay);
    if (day.isValid()) {
        Baselines::Values values{};
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = kept[k].value_or(0);
        const QStringList parts = record.split(QLatin1Char('|'));
        // A tally whose counts are stored under its mark had these baselines, though it did not live to write them.
        if (parts.size() == 6 && !parts.at(0).isEmpty() && parts.at(1) == signInDay &&
            ledger.holdsEarlierTallyMark(parts.at(0))) {
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (const auto value = number(parts.at(static_cast<qsizetype>(k) + 2)))
                    values[k] = *value;
            }
        }
        ledger.adoptBaselines(day, values);
    }
    dropEarlierBaselines(settings);
}

void dropEarlierBaselines(SettingsFile& settings) {
    std::vector<std::pair<QString, std::optional<QString>>> removals;
    for (int k = 1; k <= 4; ++k)
        removals.emplace_back(baselineKey(k), std::nullopt);
    removals.emplace_back(RecordKey, std::nullopt);
    // A file that cannot be written keeps them; taking them over again changes nothing.
    settings.writeKeys(Setup, removals);
}
