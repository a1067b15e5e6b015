#pragma once

#include <QStringList>

class QIODevice;
class QTextStream;

// `pennalux --help` and `pennalux --version`: answered on the command line, without a window or a display.
namespace CommandLine {

// True when the command line asks for the help or the version rather than the window.
bool wanted(const QStringList& arguments);

// Runs the command line (`arguments` starts with the program's name): the help or the version goes to `out`,
// every write checked to the last flush; messages go to `err`. Returns the process's exit code: 0 done, 1 the
// output not written whole, 2 a wrong command line.
int run(const QStringList& arguments, QIODevice& out, QTextStream& err);

} // namespace CommandLine
