#include "periodexport.h"

#include "listedday.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray csvField(const QString& text)
{
    QByteArray field = text.toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') && !field.contains('\n'))
        return field;
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

QByteArray csvLine(const QStringList& cells)
{
    QByteArray line;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        if (c > 0)
            line += ',';
        line += csvField(cells.at(c));
    }
    return line + "\r\n";
}

QJsonValue number(const QString& cell)
{
    if (cell == ListedDay::Cross)
        return QJsonValue::Null;
    bool ok = false;
    const qint64 value = cell.toLongLong(&ok);
    return ok ? QJsonValue(value) : QJsonValue(cell);
}

} // namespace

namespace PeriodExport {

QByteArray csv(const QStringList& headers, const RetrievalRows& rows, bool byteOrderMark)
{
    return csv(headers, rows.size(), [&rows](qsizetype i) { return rows.at(i); }, byteOrderMark);
}

QByteArray csv(const QStringList& headers, qsizetype count, const std::function<QStringList(qsizetype)>& row,
               bool byteOrderMark)
{
    QByteArray out;
    if (byteOrderMark)
        out += "\xEF\xBB\xBF";
    out += csvLine(headers);
    for (qsizetype i = 0; i < count; ++i)
        out += csvLine(row(i));
    return out;
}

QByteArray json(const QStringList& headers, const RetrievalRows& rows, const QDate& from, const QDate& to)
{
    QJsonArray days;
    for (qsizetype i = 0; i < rows.days(); ++i) {
        const QStringList cells = rows.at(i);
        QJsonObject day{{QStringLiteral("date"), cells.value(0)}};
        for (qsizetype c = 1; c < headers.size(); ++c)
            day.insert(headers.at(c), number(cells.value(c)));
        days.append(day);
    }
    QJsonObject document{{QStringLiteral("from"), from.toString(Qt::ISODate)},
                         {QStringLiteral("to"), to.toString(Qt::ISODate)},
                         {QStringLiteral("sweeper"), rows.sweeper()},
                         {QStringLiteral("columns"), QJsonArray::fromStringList(headers)},
                         {QStringLiteral("days"), days}};
    if (rows.complete()) {
        const QStringList cells = rows.at(rows.days());
        QJsonObject totals;
        for (qsizetype c = 1; c < headers.size(); ++c)
            totals.insert(headers.at(c), number(cells.value(c)));
        document.insert(QStringLiteral("totals"), totals);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

} // namespace PeriodExport
