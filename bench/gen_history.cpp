// Writes a generated Chromium-format History with N entries into DIR/Default/History, for trying the tally by
// hand: gen_history DIR N
#include "support_historyfile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gen_history DIR N\n");
        return 2;
    }
    QDir dir(args.at(1));
    dir.mkpath(QStringLiteral("Default"));
    writeChromiumHistory(dir.filePath(QStringLiteral("Default/History")), args.at(2).toInt(), QDate::currentDate(),
                         QStringLiteral("http://ask.vardune.com"), 42);
    return 0;
}
