/*
 * Answers the help and version requests without opening a window. `wanted` scans the arguments
 * after the program's name for the four exact spellings. `run` builds a parser with both options
 * and parses the whole list. It then writes either the help text or the program's name and
 * application version to `out`. A parse error goes to `err` with exit code 2; a short write or
 * failed flush gives 1.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileDevice>
#include <QTextStream>

namespace {

const QString Program = QStringLiteral("pennalux");
const QString HelpOption = QStringLiteral("help");
const QString VersionOption = QStringLiteral("version");

enum Exit { Done = 0, Failed = 1, Usage = 2 };

void setUp(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("实时统计推荐和加精的数量。不带参数时在通知区域运行，每 20 秒从浏览器缓存计数一次。"));
    parser.addOption({{QStringLiteral("h"), HelpOption}, QStringLiteral("显示本帮助。")});
    parser.addOption({{QStringLiteral("v"), VersionOption}, QStringLiteral("显示版本。")});
}

// Writes the whole text and, for a file, flushes it: a closed standard output fails here and is said so.
bool writeAll(QIODevice& device, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // A partial write counts as a failure, just as an error does.
    if (device.write(bytes) != bytes.size())
        return false;
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        return file->flush() && file->error() == QFileDevice::NoError;
    return true;
}

} // namespace

namespace CommandLine {

bool wanted(const QStringList& arguments) {
    // Index 0 is the program's name, so the scan starts at 1; an argument such as `--help=x` is
    // not one of the four and does not match.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("--version") ||
            a == QLatin1String("-v"))
            return true;
    }
    return false;
}

int run(const QStringList& arguments, QIODevice& out, QTextStream& err) {
    QCommandLineParser parser;
    setUp(parser);
    // Any option the parser does not know, such as `-x`, fails here before help or version is
    // looked at.
    if (!parser.parse(arguments)) {
        err << Program << ": " << parser.errorText() << "\n"
            << "用法见 " << Program << " --help\n";
        return Usage;
    }
    // When both options are given, the help wins and the version is not printed.
    const QString text = parser.isSet(HelpOption)
                             ? parser.helpText()
                             : Program + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    if (writeAll(out, text))
        return Done;
    err << Program << ": 无法写入标准输出：" << out.errorString() << "\n";
    return Failed;
}

} // namespace CommandLine
