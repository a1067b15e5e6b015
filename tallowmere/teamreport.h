#pragma once

#include "ledger.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QIODevice;
class QTextStream;

// The lead's view of a team on one server: every administrator's period, read only, as the command line
// (`tallowmere --report FROM TO --team [--by-day]`) and the team window list it, and which administrators' schemas
// the login may not read.
namespace TeamReport {

// What a reading of the team's period found: the period, or the failure's number.
struct Reading {
    std::int32_t error = 0;
    TeamPeriod period;
};
Reading read(const Ledger& ledger, const QDate& from, const QDate& to);

// The headers: "方案", the six counts and "本次总量"; by day, "方案" before the retrieval list's headers.
QStringList headers(bool byDay);
// A row per readable schema with the period's sums and its total; by day, each day of the period as the retrieval
// lists it ("×" for a day without a row), then the schema's totals row. Each row begins with the schema's name.
QList<QStringList> rows(const TeamPeriod& period, const QDate& from, const QDate& to, bool byDay);
// The schemas that could not be read, each with why, in one sentence; empty when every one was read.
QString unreadableText(const TeamPeriod& period);
// One object: the period, the columns, each schema's totals (and, by day, its days), and the unreadable schemas.
QByteArray json(const TeamPeriod& period, const QDate& from, const QDate& to, bool byDay);

} // namespace TeamReport
