#include "datafolder.h"
#include "periodreport.h"
#include "programmodule.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

namespace {

// `tallowmere --report …`, `--help` and `--version`: no window, no display, no reminder and no single-instance
// check; the database of the data folder is only read.
int report(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallowmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARDUNE_VERSION));
    const DataFolder folder(QCoreApplication::applicationFilePath());
    QFile out;
    // A standard output that is closed fails at the first write, and is said so.
    out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    QTextStream err(stderr);
    return PeriodReport::run(QCoreApplication::arguments(), folder.directory(), out, err);
}

} // namespace

// The program itself knows only the command line: the window and everything it needs (the window system, the
// browsers' files, the chart) come from a module loaded when the window opens.
int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (PeriodReport::wanted(arguments))
        return report(argc, argv);

    return ProgramModule::runWindow("libvardune-tallowmere-window.so", "vardune_tallowmere_window", argc, argv);
}
