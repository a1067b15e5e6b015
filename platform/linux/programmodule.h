#pragma once

#include <QString>

// The parts of a program that only some of its uses need (its window, a chart) live in libraries of their own,
// loaded when first used, so that a report from the command line loads no window system and a window loads no
// chart library. They lie in lib/vardune-programs beside the program's bin folder, in the build tree as after
// installing.
namespace ProgramModule {

// The folder of the running program's modules.
QString folder();
// The function `symbol` of the module `fileName`, loaded once and kept for the life of the process; null with
// `error` set when the module or the function cannot be found.
void* function(const char* fileName, const char* symbol, QString* error);
// Runs a program's window from its module (`int symbol(int argc, char** argv)`) and gives its exit code; without
// the module, says so on the standard error (no window can be shown then) and gives 1.
int runWindow(const char* fileName, const char* symbol, int argc, char** argv);

} // namespace ProgramModule
