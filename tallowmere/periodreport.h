#pragma once

#include <QString>
#include <QStringList>

class QIODevice;
class QTextStream;

// `tallowmere --report FROM TO [--sweeper] [--format csv|json] [--output FILE]`: the retrieval's rows and totals for
// scripts and scheduled jobs, printed without a window or a display, read from the same work database as the
// window reads and without any write lock. A data folder without a work database yet has stored nothing: its
// report is that of an empty period, and makes nothing.
// `tallowmere --set-day DATE COLUMN=N … [--sweeper]`: 修改本日数据 for scripts; prints the day as stored afterwards.
// `tallowmere --report FROM TO --team [--by-day]`: a team's lead's view of every administrator on the server
// (TeamReport). `tallowmere --move-to-server [--yes]`: this computer's file copied to the server (MoveToServer).
namespace PeriodReport {

// True when the command line asks for the report, a correction, the help or the version rather than the window.
bool wanted(const QStringList& arguments);

// Runs the command line (`arguments` starts with the program's name) over the ledger that the settings of
// `dataFolder` name. Output goes to `out` (or the file named; "-" is `out`) as it is made, every write checked to
// the last flush; messages go to `err`. Returns the process's exit code: 0 done, 1 the ledger could not be read or
// changed or the output not written whole, 2 a wrong command line.
// `in` answers --move-to-server's question; the terminal's standard input when none is given.
int run(const QStringList& arguments, const QString& dataFolder, QIODevice& out, QTextStream& err,
        QTextStream* in = nullptr);

} // namespace PeriodReport
