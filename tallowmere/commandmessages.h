#pragma once

#include "ledger.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// What tallowmere says when a command fails, one table per command, shared by the window and the report command:
// a sentence the user can act on, the number kept after it for a report, and the work database's file where it
// is concerned (on a server, the schema). An empty text means nothing is said. `place` is where the ledger is: a
// ledger, or the path of its file.
namespace CommandMessages {

// Month tables of another shape, named at start-up: they are neither read nor written.
QString misshapenTables(const QStringList& names, const LedgerPlace& place);
// A ledger that the start-up found refused as a whole (a link, objects the programs did not make, a schema name
// too long for the server); nothing for a failure that the first command tells.
QString startUp(std::int32_t number, const LedgerPlace& place);
QString tally(std::int32_t number, const LedgerPlace& place);
QString retrieval(std::int32_t number, const LedgerPlace& place);
// 清理记录 that could not clear the history.
QString clearHistory(std::int32_t number);
// 清理记录 that cleared the history but could not reset this computer's baselines.
QString historyClearedBaselinesKept(std::int32_t number, const LedgerPlace& place);
// 换机统计初始化.
QString machineSwitch(std::int32_t number, const LedgerPlace& place);
// --move-to-server, for the work database file or the server that failed.
QString move(std::int32_t number, const LedgerPlace& place);
// 修改本日数据, in the window and on the command line.
QString correction(std::int32_t number, const LedgerPlace& place);

} // namespace CommandMessages
