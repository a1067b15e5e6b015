/*
 * Keeps four numbered baselines and one pending record in the setup section of the settings file.
 * A record is announced first and then either completed, which writes its present values over the
 * baselines and clears the record, or withdrawn. `reset` sets every baseline to 0, clears the
 * record and may store the sign-in day, all in one `WriteIniKeys` call. Values are stored as text
 * and read back as 32-bit numbers, or as empty when the text is not one.
 */
#include "tallybaselines.h"

#include "settingsfile.h"

#include <QStringList>

#include <limits>
#include <utility>
#include <vector>

namespace {

const QString Setup = QStringLiteral("setup");
const QString RecordKey = QStringLiteral("LastTally");
const QString SignInKey = QStringLiteral("LastQdDate");
const QChar Separator = QLatin1Char('|');

// The text is parsed as a 64-bit number, so an out-of-range value is caught: "3000000000" and ""
// both give nullopt.
std::optional<std::int32_t> number(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

TallyBaselines::TallyBaselines(SettingsFile& settings) : m_settings(settings) {}

const QString& TallyBaselines::key(int k)
{
    static const QString keys[] = {QStringLiteral("LastNum1"), QStringLiteral("LastNum2"), QStringLiteral("LastNum3"),
                                   QStringLiteral("LastNum4")};
    // `k` must be 1 to 4.
    return keys[k - 1];
}

TallyBaselines::Values TallyBaselines::read()
{
    Values values;
    for (int k = 1; k <= 4; ++k)
        values[static_cast<std::size_t>(k - 1)] = number(m_settings.ReadIni(Setup, key(k)));
    return values;
}

bool TallyBaselines::reset(const std::optional<QString>& signInDay)
{
    std::vector<std::pair<QString, std::optional<QString>>> changes;
    if (signInDay)
        changes.emplace_back(SignInKey, *signInDay);
    for (int k = 1; k <= 4; ++k)
        changes.emplace_back(key(k), QStringLiteral("0"));
    // The record key is passed with no value, the same form `withdraw` uses to clear the record.
    changes.emplace_back(RecordKey, std::nullopt);
    return m_settings.WriteIniKeys(Setup, changes);
}

std::optional<TallyBaselines::Record> TallyBaselines::pending()
{
    const QString text = m_settings.ReadIni(Setup, RecordKey);
    const QStringList parts = text.split(Separator);
    // The record is stored as mark|day|v1|v2|v3|v4: exactly six parts, with a non-empty mark.
    if (text == SettingsFile::Missing || parts.size() != 6 || parts.at(0).isEmpty())
        return std::nullopt;
    Record record{parts.at(0), parts.at(1), {}};
    for (int k = 1; k <= 4; ++k)
        record.values[static_cast<std::size_t>(k - 1)] = number(parts.at(k + 1));
    return record;
}

bool TallyBaselines::announce(const Record& record)
{
    QStringList parts{record.mark, record.day};
    for (const auto& value : record.values)
        parts << (value ? QString::number(*value) : QString());
    return m_settings.WriteIniKeys(Setup, {{RecordKey, parts.join(Separator)}});
}

bool TallyBaselines::complete(const Record& record)
{
    std::vector<std::pair<QString, std::optional<QString>>> changes;
    for (int k = 1; k <= 4; ++k) {
        // Only the values that are present are written; the other baselines keep what they had.
        if (const auto& value = record.values[static_cast<std::size_t>(k - 1)])
            changes.emplace_back(key(k), QString::number(*value));
    }
    changes.emplace_back(RecordKey, std::nullopt);
    return m_settings.WriteIniKeys(Setup, changes);
}

bool TallyBaselines::withdraw()
{
    return m_settings.WriteIniKeys(Setup, {{RecordKey, std::nullopt}});
}
