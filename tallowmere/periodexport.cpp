#include "periodexport.h"

#include "listedday.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') && !field.contains('\n'))
        return field;
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

QByteArray csvLine(const QStringList& cells) {
    QByteArray line;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        if (c > 0)
            line += ',';
        line += csvField(cells.at(c));
    }
    return line + "\r\n";
}

QJsonValue number(const QString& cell) {
    if (cell == ListedDay::Cross)
        return QJsonValue::Null;
    bool ok = false;
    const qint64 value = cell.toLongLong(&ok);
    return ok ? QJsonValue(value) : QJsonValue(cell);
}

// Collects what is written and hands it to the device in pieces of about ChunkBytes, so that memory does not
// grow with the length of the period; remembers the first failed write and writes nothing after it.
class ChunkedWriter {
public:
    explicit ChunkedWriter(QIODevice& device) : m_device(device) {}
    void add(const QByteArray& bytes) {
        m_pending += bytes;
        if (m_pending.size() >= ChunkBytes)
            flush();
    }
    // Hands on what is left; whether every write took all it was given.
    bool finish() {
        flush();
        return m_ok;
    }

    static constexpr qsizetype ChunkBytes = 64 * 1024;

private:
    void flush() {
        if (m_ok && !m_pending.isEmpty())
            m_ok = m_device.write(m_pending) == m_pending.size();
        m_pending.clear();
    }

    QIODevice& m_device;
    QByteArray m_pending;
    bool m_ok = true;
};

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The cells after the date as a JSON object keyed by the headers.
QJsonObject counts(const QStringList& headers, const QStringList& cells) {
    QJsonObject object;
    for (qsizetype c = 1; c < headers.size(); ++c)
        object.insert(headers.at(c), number(cells.value(c)));
    return object;
}

} // namespace

namespace PeriodExport {

bool writeCsv(QIODevice& device, const QStringList& headers, qsizetype count,
              const std::function<QStringList(qsizetype)>& row, bool byteOrderMark) {
    ChunkedWriter out(device);
    if (byteOrderMark)
        out.add("\xEF\xBB\xBF");
    out.add(csvLine(headers));
    for (qsizetype i = 0; i < count; ++i)
        out.add(csvLine(row(i)));
    return out.finish();
}

bool writeCsv(QIODevice& device, const QStringList& headers, const RetrievalRows& rows, bool byteOrderMark) {
    return writeCsv(
        device, headers, rows.size(), [&rows](qsizetype i) { return rows.at(i); }, byteOrderMark);
}

bool writeJson(QIODevice& device, const QStringList& headers, const RetrievalRows& rows, const QDate& from,
               const QDate& to) {
    // The document's frame is written by hand so that its days can be written one at a time; each piece is
    // written by the JSON writer.
    ChunkedWriter out(device);
    const QJsonObject head{{QStringLiteral("from"), from.toString(Qt::ISODate)},
                           {QStringLiteral("to"), to.toString(Qt::ISODate)},
                           {QStringLiteral("sweeper"), rows.sweeper()},
                           {QStringLiteral("columns"), QJsonArray::fromStringList(headers)}};
    QByteArray opening = compact(head);
    opening.chop(1); // the closing brace: the days follow
    out.add(opening + ",\"days\":[\n");
    for (qsizetype i = 0; i < rows.days(); ++i) {
        const QStringList cells = rows.at(i);
        QJsonObject day = counts(headers, cells);
        day.insert(QStringLiteral("date"), cells.value(0));
        out.add((i > 0 ? ",\n" : "") + compact(day));
    }
    out.add("\n]");
    if (rows.complete())
        out.add(",\"totals\":" + compact(counts(headers, rows.at(rows.days()))));
    out.add("}\n");
    return out.finish();
}

QByteArray csv(const QStringList& headers, const RetrievalRows& rows, bool byteOrderMark) {
    return csv(
        headers, rows.size(), [&rows](qsizetype i) { return rows.at(i); }, byteOrderMark);
}

QByteArray csv(const QStringList& headers, qsizetype count, const std::function<QStringList(qsizetype)>& row,
               bool byteOrderMark) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeCsv(buffer, headers, count, row, byteOrderMark);
    return bytes;
}

QByteArray json(const QStringList& headers, const RetrievalRows& rows, const QDate& from, const QDate& to) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeJson(buffer, headers, rows, from, to);
    return bytes;
}

} // namespace PeriodExport
