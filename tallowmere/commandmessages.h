#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What tallowmere says when a command fails, one table per command, shared by the window and the report command:
// a sentence the user can act on, the number kept after it for a report, and the work database's file where it
// is concerned. An empty text means nothing is said.
namespace CommandMessages {

// Month tables of another shape, named at start-up: they are neither read nor written.
QString misshapenTables(const QStringList& names, const QString& databaseFile);
// A ledger that the start-up found refused as a whole (a link, objects the programs did not make, a schema name
// too long for the server); nothing for a failure that the first command tells.
QString startUp(std::int32_t number, const QString& databaseFile);
QString tally(std::int32_t number, const QString& databaseFile);
QString retrieval(std::int32_t number, const QString& databaseFile);
// 清理记录 that could not clear the history.
QString clearHistory(std::int32_t number);
// 清理记录 that cleared the history but could not reset this computer's baselines.
QString historyClearedBaselinesKept(std::int32_t number, const QString& databaseFile);
// 换机统计初始化.
QString machineSwitch(std::int32_t number, const QString& databaseFile);
// 修改本日数据, in the window and on the command line.
QString correction(std::int32_t number, const QString& databaseFile);

} // namespace CommandMessages
