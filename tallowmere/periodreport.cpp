#include "periodreport.h"

#include "commandmessages.h"
#include "datetext.h"
#include "ledger.h"
#include "pastretrieval.h"
#include "periodexport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileDevice>
#include <QSaveFile>
#include <QTextStream>

namespace {

const QString ReportOption = QStringLiteral("report");
const QString SweeperOption = QStringLiteral("sweeper");
const QString FormatOption = QStringLiteral("format");
const QString OutputOption = QStringLiteral("output");

enum Exit { Done = 0, Failed = 1, Usage = 2 };

bool writeText(QIODevice& device, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return device.write(bytes) == bytes.size();
}

// Whether everything written to `device` has left the program: a file's buffer is flushed and the flush checked.
bool finished(QIODevice& device) {
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        return file->flush() && file->error() == QFileDevice::NoError;
    return true;
}

// yyyy-mm-dd, or the date text yyyy-M-d the window shows; nothing else.
QDate parseDay(const QString& text) {
    for (const QString& format : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy-M-d")}) {
        const QDate day = QDate::fromString(text, format);
        if (day.isValid())
            return day;
    }
    return {};
}

void setUp(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "管理员工作量统计。不带参数时打开统计窗口；带 --report 时把一段日期的每日数据和数量总计输出到标准输出，"
        "不打开窗口。"));
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本帮助。")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("显示版本。")});
    parser.addOption(
        {ReportOption, QStringLiteral("输出从 FROM 到 TO 的每日数据和数量总计（日期写作 yyyy-mm-dd 或 yyyy-M-d）。")});
    parser.addOption({SweeperOption, QStringLiteral("按扫水员统计方式计算（转移、推荐、加精显示为 ×）。")});
    parser.addOption({FormatOption, QStringLiteral("输出格式：csv（默认）或 json。"), QStringLiteral("csv|json"),
                      QStringLiteral("csv")});
    parser.addOption({OutputOption, QStringLiteral("写入文件 FILE，而不是标准输出。"), QStringLiteral("FILE")});
    parser.addPositionalArgument(QStringLiteral("FROM"), QStringLiteral("第一天（与 --report 一起）"));
    parser.addPositionalArgument(QStringLiteral("TO"), QStringLiteral("最后一天（与 --report 一起）"));
}

} // namespace

namespace PeriodReport {

bool wanted(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--report") || a == QLatin1String("--help") || a == QLatin1String("-h") ||
            a == QLatin1String("--version") || a == QLatin1String("-v"))
            return true;
    }
    return false;
}

int run(const QStringList& arguments, const QString& dataFolder, QIODevice& out, QTextStream& err) {
    QCommandLineParser parser;
    setUp(parser);
    const QString program = QStringLiteral("tallowmere");
    if (!parser.parse(arguments)) {
        err << program << ": " << parser.errorText() << "\n"
            << "用法见 " << program << " --help\n";
        return Usage;
    }
    // What goes to standard output is checked to the last byte: a script must not take a report that was cut
    // short, or never written, for a whole one.
    const auto written = [&](const char* what, bool ok) {
        if (ok && finished(out))
            return Done;
        err << program << ": 无法写入" << what << "：" << out.errorString() << "\n";
        return Failed;
    };
    if (parser.isSet(QStringLiteral("help")))
        return written("标准输出", writeText(out, parser.helpText()));
    if (parser.isSet(QStringLiteral("version")))
        return written("标准输出", writeText(out, program + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                                                      QLatin1Char('\n')));
    if (!parser.isSet(ReportOption)) {
        err << program << ": 缺少 --report\n";
        return Usage;
    }
    const QStringList days = parser.positionalArguments();
    if (days.size() != 2) {
        err << program << ": --report 需要两个日期：FROM TO\n";
        return Usage;
    }
    const QDate from = parseDay(days.at(0));
    const QDate to = parseDay(days.at(1));
    for (const auto& [text, day] : {std::pair{days.at(0), from}, std::pair{days.at(1), to}}) {
        if (!day.isValid()) {
            err << program << ": 日期错误：" << text << "（应写作 yyyy-mm-dd，例如 2026-12-01）\n";
            return Usage;
        }
    }
    if (from > to) {
        err << program << ": 日期错误：第一天 " << dateText(from) << " 晚于最后一天 " << dateText(to) << "\n";
        return Usage;
    }
    const QString format = parser.value(FormatOption);
    if (format != QLatin1String("csv") && format != QLatin1String("json")) {
        err << program << ": 不认识的输出格式：" << format << "（可用 csv 或 json）\n";
        return Usage;
    }

    const std::unique_ptr<Ledger> ledger = openLedger(dataFolder);
    const RetrievalResult result = PastRetrieval(*ledger).run(from, to, parser.isSet(SweeperOption));
    if (result.error != 0) {
        err << program << ": " << CommandMessages::retrieval(result.error, ledger->databaseFile()) << "\n";
        return Failed;
    }
    const QStringList& headers = listHeaders();
    const auto writeReport = [&](QIODevice& device) {
        return format == QLatin1String("json") ? PeriodExport::writeJson(device, headers, result.rows, from, to)
                                               : PeriodExport::writeCsv(device, headers, result.rows, false);
    };
    // "-" is standard output, as for most commands.
    const QString output = parser.value(OutputOption);
    if (output.isEmpty() || output == QLatin1String("-"))
        return written("标准输出", writeReport(out));
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || !writeReport(file) || !file.commit()) {
        err << program << ": 无法写入文件 " << output << "：" << file.errorString() << "\n";
        return Failed;
    }
    return Done;
}

} // namespace PeriodReport
