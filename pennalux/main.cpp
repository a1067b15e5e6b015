#include "commandline.h"
#include "programmodule.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

namespace {

// `pennalux --help` and `--version`: no window, no display, no data folder and no single-instance check.
int answerCommandLine(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pennalux"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARDUNE_VERSION));
    QFile out;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    QTextStream err(stderr);
    return CommandLine::run(QCoreApplication::arguments(), out, err);
}

} // namespace

// The program itself knows only the command line: the window and everything it needs come from a module loaded
// when the window opens.
int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine::wanted(arguments))
        return answerCommandLine(argc, argv);
    return ProgramModule::runWindow("libvardune-pennalux-window.so", "vardune_pennalux_window", argc, argv);
}
