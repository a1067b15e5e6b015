/*
 * Holds what both homes of the ledger share: the month tables' column names and create statement,
 * how a date maps to its month table, a hand-written parser for stored date text, and the row
 * arithmetic that turns month-table rows into days. LedgerRows::addUp sorts rows by Julian day and
 * folds each table's first row of a date into one DayRow. grown and corrected check a change or a
 * correction before a home stores it, and every sum passes through checked. openLedger reads the
 * folder's settings through ledgerSettings and builds the file or server home for thisComputer.
 */
#include "ledger.h"

#include "datetext.h"
#include "fileledger.h"
#include "ledgerrows.h"
#include "serverledger.h"
#include "settingsfile.h"
#include "workerror.h"

#include <QDir>
#include <QSysInfo>

#include <algorithm>
#include <limits>

QString DayRow::date() const {
    return dateText(day);
}

// The column's enum value is its bit in `empty`, the same index its count has in `counts`.
void DayRow::require(std::initializer_list<DayColumn> columns) const {
    for (const DayColumn column : columns) {
        if (empty.test(static_cast<std::size_t>(column)))
            throw WorkError(ErrorNumber::NullValue,
                            QStringLiteral("%1 of %2 is empty").arg(Ledger::columnName(column), date()));
    }
}

// Only a home that overrides this has a team; this default always throws.
TeamPeriod Ledger::readTeamPeriod(const QDate&, const QDate&) const {
    throw WorkError(ErrorNumber::ObjectMissing, "the work database file has no team: the team is on a server");
}

// The decide callback ignores the stored row, so correctDay's own rules still apply: counts below
// 0 are refused and other tables' rows are zeroed.
DayRow Ledger::setDay(const QDate& day, const DayCounts& counts) {
    return correctDay(day, [&counts](const std::optional<DayRow>&) { return counts; });
}

const QStringList& Ledger::columnNames() {
    static const QStringList names = {
        QStringLiteral("统计日期"), QStringLiteral("回答问题"), QStringLiteral("检举数量"), QStringLiteral("转移数量"),
        QStringLiteral("删除问题"), QStringLiteral("推荐数量"), QStringLiteral("加精数量")};
    return names;
}

// The +1 skips the date column at index 0, so DayColumn::Reports (1) gives entry 2, "检举数量".
const QString& Ledger::columnName(DayColumn column) {
    return columnNames().at(static_cast<int>(column) + 1);
}

QString Ledger::createStatement(const QString& table) {
    // The statement's text is part of the file format the other program and older copies rely on.
    return QStringLiteral("CREATE TABLE [") + table + QStringLiteral("] ([统计日期] char(20)") +
           QStringLiteral(", [回答问题] int default 0") + QStringLiteral(", [检举数量] int default 0") +
           QStringLiteral(", [转移数量] int default 0") + QStringLiteral(", [删除问题] int default 0") +
           QStringLiteral(", [推荐数量] int default 0") + QStringLiteral(", [加精数量] int default 0)");
}

// For example, 2008-3-15 gives "3月数据". There is no year and no leading zero, so the same month in
// different years shares a table.
QString Ledger::monthTable(const QDate& day) {
    return QString::number(day.month()) + QStringLiteral("月数据");
}

bool Ledger::isMonthTable(const QString& name) {
    const QString suffix = QStringLiteral("月数据");
    if (!name.endsWith(suffix))
        return false;
    const QStringView number = QStringView(name).left(name.size() - suffix.size());
    bool ok = false;
    const int month = number.toInt(&ok);
    // The round-trip comparison refuses forms that toInt accepts but monthTable never writes, such
    // as "03月数据".
    return ok && month >= 1 && month <= 12 && number == QString::number(month);
}

namespace {

// yyyy-M-d with no leading zeros, as dateText() writes it, trailing blanks aside; anything else is no day's text.
// Parsed by hand: a long period reads it once per stored row.
template <typename Text> QDate parseDay(const Text& text, qsizetype size) {
    int parts[3] = {0, 0, 0};
    int part = 0;
    int digits = 0;
    // Trimming handles a char(20) column that hands back padded text.
    while (size > 0 && text[size - 1] == ' ')
        --size;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = text[i];
        if (c == '-') {
            // A dash needs digits before it, and only two dashes are allowed. "2008--3" fails at
            // the second dash because digits is 0.
            if (digits == 0 || ++part > 2)
                return {};
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // A leading zero is refused, so "2008-03-15" is no day here. Nine digits at most keep
            // a part below the int range.
            if ((digits == 0 && c == '0') || ++digits > 9)
                return {};
            parts[part] = parts[part] * 10 + static_cast<int>(c - '0');
        } else {
            return {};
        }
    }
    // Three non-empty parts are required, so "2008-3-" fails here.
    if (part != 2 || digits == 0)
        return {};
    // QDate validates the calendar: "2008-2-30" yields an invalid date.
    const QDate day(parts[0], parts[1], parts[2]);
    return day.isValid() ? day : QDate();
}

} // namespace

QDate Ledger::dayOf(const QString& dateText) {
    // Reading the text as char16_t lets the template compare 16-bit units with char literals.
    const char16_t* text = reinterpret_cast<const char16_t*>(dateText.utf16());
    return parseDay(text, dateText.size());
}

QDate LedgerRows::dayOf(QByteArrayView dateText) {
    return parseDay(dateText.data(), dateText.size());
}

std::int32_t LedgerRows::checked(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw WorkError(ErrorNumber::Overflow, "a day's count does not fit 32 bits");
    return static_cast<std::int32_t>(value);
}

DayRow LedgerRows::grown(const QDate& day, const std::optional<DayRow>& before, const DayChange& change) {
    // A day with no stored row starts from zero counts with nothing empty.
    DayRow after = before.value_or(DayRow{day, {}, {}});
    for (std::size_t c = 0; c < after.counts.values.size(); ++c) {
        const std::int32_t growth = change.growth.values[c];
        // Checks come before each addition, but any throw discards `after`, so a refused change
        // stores nothing. A growth of 0 never trips the empty check.
        if (growth < 0)
            throw WorkError(ErrorNumber::ChangeRefused, "a stored count never goes down");
        if (growth == 0)
            continue;
        if (after.empty.test(c))
            throw WorkError(
                ErrorNumber::NullValue,
                QStringLiteral("%1 of %2 is empty").arg(Ledger::columnName(static_cast<DayColumn>(c)), after.date()));
        // The sum is taken in 64 bits, so 2147483647 + 1 reaches checked and throws Overflow
        // instead of wrapping.
        after.counts.values[c] = checked(std::int64_t{after.counts.values[c]} + growth);
    }
    return after;
}

DayRow LedgerRows::corrected(const QDate& day, const DayCounts& counts) {
    for (std::size_t c = 0; c < counts.values.size(); ++c) {
        if (counts.values[c] < 0)
            throw WorkError(ErrorNumber::ChangeRefused,
                            QStringLiteral("%1 of %2 cannot be set below 0")
                                .arg(Ledger::columnName(static_cast<DayColumn>(c)), dateText(day)));
    }
    // `empty` is cleared because a correction gives every column a value.
    return DayRow{day, counts, {}};
}

std::vector<DayRow> LedgerRows::addUp(std::vector<Row> rows) {
    // Sorting keeps the order given among the rows of one day, so each table's first row of it comes first.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.julianDay < b.julianDay; });
    std::vector<DayRow> days;
    unsigned tablesSeen = 0;
    for (const Row& row : rows) {
        // Sorting puts a date's rows next to each other, so only the last day needs comparing.
        const bool sameDay = !days.empty() && days.back().day.toJulianDay() == row.julianDay;
        if (!sameDay) {
            days.push_back(DayRow{QDate::fromJulianDay(row.julianDay), row.counts, row.empty});
            // The bitmask holds the table months seen for this date. For rows in tables 3, 3, 4,
            // the first row of table 3 counts, the second is skipped, and table 4's row is added.
            tablesSeen = 1u << row.table;
            continue;
        }
        if (tablesSeen & (1u << row.table))
            continue;
        tablesSeen |= 1u << row.table;
        DayRow& day = days.back();
        for (std::size_t c = 0; c < row.counts.values.size(); ++c)
            day.counts.values[c] = checked(std::int64_t{day.counts.values[c]} + row.counts.values[c]);
        // A column that is Null in any counted row stays empty for the day.
        day.empty |= row.empty;
    }
    return days;
}

QString thisComputer(const QString& dataFolder) {
    // The machine id stays with the system; a copy of the data folder on another computer is another computer's.
    QString machine = QString::fromLatin1(QSysInfo::machineUniqueId());
    // When the system gives no machine id, the host name stands in.
    if (machine.isEmpty())
        machine = QSysInfo::machineHostName();
    // The result is the machine, a colon, then the folder's absolute path, so two folders on one
    // computer are told apart.
    return machine + QLatin1Char(':') + QDir(dataFolder).absolutePath();
}

LedgerPlace::LedgerPlace(const Ledger& ledger)
    : databaseFile(ledger.databaseFile()), onServer(ledger.onServer()), schema(ledger.serverSchema()),
      refusal(ledger.schemaRefusal()) {}

LedgerSettings ledgerSettings(const QString& dataFolder) {
    SettingsFile settings;
    settings.setPath(QDir(dataFolder).filePath(QStringLiteral("qdsetup.ini")));
    const auto value = [&settings](const QString& key) {
        const QString text = settings.read(QStringLiteral("setup"), key).trimmed();
        // A missing key reads the same as a blank value.
        return text == SettingsFile::Missing ? QString() : text;
    };
    LedgerSettings found;
    found.server = value(QStringLiteral("WorkDbServer"));
    // Without a server, the schema and shared flag keep their defaults and are not read.
    if (found.server.isEmpty())
        return found;
    found.schema = value(QStringLiteral("WorkDbSchema"));
    const QString shared = value(QStringLiteral("WorkDbSchemaShared")).toLower();
    // The value is lowercased first, so "TRUE" or "Yes" count. Any other text means not shared.
    found.sharedSchema =
        shared == QLatin1String("1") || shared == QLatin1String("yes") || shared == QLatin1String("true");
    return found;
}

std::unique_ptr<Ledger> openLedger(const QString& dataFolder, int timeoutMs) {
    const LedgerSettings settings = ledgerSettings(dataFolder);
    // An empty server setting selects the work database file of the folder.
    if (settings.server.isEmpty())
        return std::make_unique<FileLedger>(dataFolder, thisComputer(dataFolder), timeoutMs);
    return std::make_unique<ServerLedger>(settings.server, settings.schema, thisComputer(dataFolder), timeoutMs,
                                          settings.sharedSchema ? ServerLedger::SchemaUse::SharedOnPurpose
                                                                : ServerLedger::SchemaUse::OwnOnly);
}
