/*
 * Turns a team period read from the ledger into list headers, list rows, a sentence about
 * unreadable schemas and a JSON document. read wraps the ledger's team reading and turns a
 * WorkError into its number. The other functions all take the resulting TeamPeriod and work again
 * from each member's stored days. sumsOf adds each column in 64 bits and totalsRow lays the sums
 * out. By-day rows come from PastRetrieval::list, the same listing the retrieval uses, with the
 * schema's name put in front.
 */
#include "teamreport.h"

#include "listedday.h"
#include "pastretrieval.h"
#include "workerror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString SchemaHeader = QStringLiteral("方案");
const QString TotalsLabel = QStringLiteral("数量总计");

// The sums of a schema's stored days, each count in 64 bits.
std::array<std::int64_t, DayColumnCount> sumsOf(const std::vector<DayRow>& days) {
    // Value-initialised, so every column starts at zero and a member with no stored days yields a
    // row of zeros.
    std::array<std::int64_t, DayColumnCount> sums{};
    for (const DayRow& day : days) {
        for (std::size_t c = 0; c < sums.size(); ++c)
            sums[c] += day.counts.values[c];
    }
    return sums;
}

// Gives the first cell, one cell per column sum, then a total. For example, first "A" with three
// columns gives "A", s0, s1, s2, total.
QStringList totalsRow(const QString& first, const std::array<std::int64_t, DayColumnCount>& sums) {
    QStringList row{first};
    std::int64_t total = 0;
    for (std::size_t c = 0; c < sums.size(); ++c)
        row << QString::number(sums[c]);
    // The total adds only the columns that ListedDay::totalled(false) names, so it can be less
    // than the sum of every cell in the row.
    for (const DayColumn column : ListedDay::totalled(false))
        total += sums[static_cast<std::size_t>(column)];
    return row << QString::number(total);
}

// "name: why" as the ledger gives an unreadable schema.
std::pair<QString, QString> nameAndWhy(const QString& entry) {
    const qsizetype colon = entry.indexOf(QStringLiteral(": "));
    // Splits at the first ": " only, so "s1: no access: x" gives "s1" and "no access: x". An entry
    // with no ": " is all name and has an empty reason.
    return colon < 0 ? std::pair{entry, QString()} : std::pair{entry.left(colon), entry.mid(colon + 2)};
}

// A cell that is not a whole number, such as a "×" day or an empty cell, becomes JSON null instead
// of 0.
QJsonValue number(const QString& cell) {
    bool ok = false;
    const qint64 value = cell.toLongLong(&ok);
    return ok ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// The cells after the leading ones as an object keyed by the headers.
QJsonObject countsObject(const QStringList& headers, const QStringList& cells, qsizetype from) {
    QJsonObject object;
    // value() gives an empty string past the end of cells, so a short row fills its missing keys
    // with null instead of failing.
    for (qsizetype c = from; c < headers.size(); ++c)
        object.insert(headers.at(c), number(cells.value(c)));
    return object;
}

} // namespace

namespace TeamReport {

Reading read(const Ledger& ledger, const QDate& from, const QDate& to) {
    Reading reading;
    // Only WorkError is caught; any other exception passes through. On failure period stays
    // default-constructed and error is non-zero.
    try {
        reading.period = ledger.readTeamPeriod(from, to);
    } catch (const WorkError& e) {
        reading.error = e.number();
    }
    return reading;
}

QStringList headers(bool byDay) {
    if (byDay)
        return QStringList{SchemaHeader} + listHeaders();
    // Here "方案" is followed by the ledger's column names after the first one, and then the last
    // list header as the total column. This matches the totalsRow layout of name, sums, total.
    return QStringList{SchemaHeader} + Ledger::columnNames().mid(1) + QStringList{listHeaders().last()};
}

QList<QStringList> rows(const TeamPeriod& period, const QDate& from, const QDate& to, bool byDay) {
    QList<QStringList> rows;
    for (const TeamPeriod::Member& member : period.members) {
        const auto sums = sumsOf(member.days);
        if (!byDay) {
            rows << totalsRow(member.schema, sums);
            continue;
        }
        // Days missing from member.days still get a row from the listing, which is why the
        // period's bounds are passed along.
        const RetrievalResult listed = PastRetrieval::list(from, to, false, member.days);
        for (qsizetype d = 0; d < listed.rows.days(); ++d)
            rows << (QStringList{member.schema} + listed.rows.at(d));
        // The totals row sits after the member's days, and TotalsLabel takes the list's date
        // column. This keeps it as wide as the day rows.
        rows << (QStringList{member.schema} + totalsRow(TotalsLabel, sums));
    }
    return rows;
}

QString unreadableText(const TeamPeriod& period) {
    if (period.unreadable.isEmpty())
        return {};
    QStringList names;
    for (const QString& entry : period.unreadable) {
        const auto [name, why] = nameAndWhy(entry);
        names << (why.isEmpty() ? name : name + QStringLiteral("（") + why + QStringLiteral("）"));
    }
    return QStringLiteral("无法读取的方案：") + names.join(QStringLiteral("、"));
}

QByteArray json(const TeamPeriod& period, const QDate& from, const QDate& to, bool byDay) {
    // The column names drop "方案", because each schema's name has its own key.
    const QStringList columns = headers(false).mid(1);
    const QStringList dayHeaders = headers(true);
    QJsonArray schemas;
    for (const TeamPeriod::Member& member : period.members) {
        QJsonObject schema{
            {QStringLiteral("schema"), member.schema},
            {QStringLiteral("totals"), countsObject(headers(false), totalsRow(member.schema, sumsOf(member.days)), 1)}};
        if (byDay) {
            QJsonArray days;
            const RetrievalResult listed = PastRetrieval::list(from, to, false, member.days);
            for (qsizetype d = 0; d < listed.rows.days(); ++d) {
                const QStringList cells = QStringList{member.schema} + listed.rows.at(d);
                // Starts at 2 to skip the schema and the date. The date is stored as the listing
                // shows it, not in ISO form.
                QJsonObject day = countsObject(dayHeaders, cells, 2);
                day.insert(QStringLiteral("date"), cells.value(1));
                days.append(day);
            }
            schema.insert(QStringLiteral("days"), days);
        }
        schemas.append(schema);
    }
    QJsonArray unreadable;
    for (const QString& entry : period.unreadable) {
        const auto [name, why] = nameAndWhy(entry);
        unreadable.append(QJsonObject{{QStringLiteral("schema"), name}, {QStringLiteral("reason"), why}});
    }
    const QJsonObject document{{QStringLiteral("from"), from.toString(Qt::ISODate)},
                               {QStringLiteral("to"), to.toString(Qt::ISODate)},
                               {QStringLiteral("columns"), QJsonArray::fromStringList(columns)},
                               {QStringLiteral("schemas"), schemas},
                               {QStringLiteral("unreadable"), unreadable}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

} // namespace TeamReport
