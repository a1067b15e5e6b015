#pragma once

#include <QString>

class QIODevice;
class QTextStream;

// `tallowmere --move-to-server [--yes]`: copies every day of this computer's work database file into the ledger on
// the server that the settings name, once. It says first what it will copy where and asks on the terminal (unless
// `--yes`), then copies in one transaction of the server (ServerLedger::takeOver()), and says how many days and
// counts it copied. The file keeps its rows; a second run, also one after a run cut off at any moment, adds only
// what the file gained since.
namespace MoveToServer {

// Runs the command for the data folder; `in` gives the answer to the question. Returns the process's exit code: 0
// copied (or nothing to copy), 1 not copied (called off, or the file or the server refused).
int run(const QString& dataFolder, bool confirmed, QTextStream& in, QIODevice& out, QTextStream& err);

} // namespace MoveToServer
