#pragma once

#include "pastretrieval.h"

#include <QByteArray>
#include <QDate>
#include <QIODevice>
#include <QStringList>

#include <functional>

// A retrieval's list written out for other programs: as a CSV file for spreadsheets, or as JSON for scripts.
namespace PeriodExport {

// The list's headers, then every row as the list shows it (the date text as stored, "×" where a value is not
// counted or not stored) and the totals row: RFC 4180, fields quoted where they must be, CRLF line ends, UTF-8,
// with a byte-order mark when `byteOrderMark` (spreadsheet programs need it to read the Chinese headers).
QByteArray csv(const QStringList& headers, const RetrievalRows& rows, bool byteOrderMark = true);
// The same for any `count` rows that `row` gives, in order.
QByteArray csv(const QStringList& headers, qsizetype count, const std::function<QStringList(qsizetype)>& row,
               bool byteOrderMark = true);

// One object: the period, the mode, the column names, each day's row (null where the list shows "×") and the
// totals (null for the columns the mode does not count).
QByteArray json(const QStringList& headers, const RetrievalRows& rows, const QDate& from, const QDate& to);

// The same written to `device` as it is made, in pieces of bounded size, so that a period of any length costs the
// same memory; false when a write did not take all it was given (nothing more is written then).
bool writeCsv(QIODevice& device, const QStringList& headers, const RetrievalRows& rows, bool byteOrderMark);
bool writeCsv(QIODevice& device, const QStringList& headers, qsizetype count,
              const std::function<QStringList(qsizetype)>& row, bool byteOrderMark);
bool writeJson(QIODevice& device, const QStringList& headers, const RetrievalRows& rows, const QDate& from,
               const QDate& to);

} // namespace PeriodExport
