/*
 * Runs the program's command-line jobs without a window: a period report, a one-day correction, a
 * team report, or a copy of the local file to the server. `run` parses with the options declared
 * in `setUp` and refuses combinations that do not belong together with exit code 2. It then hands
 * over to `MoveToServer`, `setDay`, `team`, or its own report path. Every output path ends in
 * `written` or `writeOutput`, which turn a short or failed write into exit code 1 and a message on
 * `err`, so the exit code tells whether the output arrived whole.
 */
#include "periodreport.h"

#include "commandmessages.h"
#include "datetext.h"
#include "daycorrection.h"
#include "ledger.h"
#include "listedday.h"
#include "movetoserver.h"
#include "pastretrieval.h"
#include "periodexport.h"
#include "teamreport.h"
#include "workconnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <functional>
#include <variant>

namespace {

// These spellings are declared by `setUp` and looked up by `run`, `setDay` and `team`. `wanted`
// compares against its own literal spellings, so a renamed option must be changed there too.
const QString ReportOption = QStringLiteral("report");
const QString SetDayOption = QStringLiteral("set-day");
const QString SweeperOption = QStringLiteral("sweeper");
const QString FormatOption = QStringLiteral("format");
const QString OutputOption = QStringLiteral("output");
const QString TeamOption = QStringLiteral("team");
const QString ByDayOption = QStringLiteral("by-day");
const QString MoveOption = QStringLiteral("move-to-server");
const QString YesOption = QStringLiteral("yes");

// The exit codes `run` returns: 0 for success, 1 when the ledger or the output fails, 2 for a
// command line the checks refuse.
enum Exit { Done = 0, Failed = 1, Usage = 2 };

// A partial write counts as failure: the device must accept every UTF-8 byte.
bool writeText(QIODevice& device, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return device.write(bytes) == bytes.size();
}

// Whether everything written to `device` has left the program: a file's buffer is flushed and the flush checked.
bool finished(QIODevice& device) {
    // Any other device is taken as finished once its writes returned, since nothing here is left
    // to flush.
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        return file->flush() && file->error() == QFileDevice::NoError;
    return true;
}

const QString Program = QStringLiteral("tallowmere");

// What goes to standard output is checked to the last byte: a script must not take a report that was cut short, or
// never written, for a whole one.
int written(QIODevice& out, QTextStream& err, bool ok) {
    // Both the writer's own result and the final flush must succeed; on failure the device's error
    // string is reported.
    if (ok && finished(out))
        return Done;
    err << Program << ": 无法写入标准输出：" << out.errorString() << "\n";
    return Failed;
}

// yyyy-mm-dd, or the date text yyyy-M-d the window shows; nothing else.
QDate parseDay(const QString& text) {
    // Each format is tried in turn and the first valid date wins. For example, "2026-1-5" fails
    // "yyyy-MM-dd" and passes "yyyy-M-d". A date that does not exist, such as "2026-02-30", fails
    // both and gives an invalid QDate, which callers report as a usage error.
    for (const QString& format : {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy-M-d")}) {
        const QDate day = QDate::fromString(text, format);
        if (day.isValid())
            return day;
    }
    return {};
}

void setUp(QCommandLineParser& parser) {
    // The column names in the --set-day help come from `Ledger::columnNames` (without its first
    // entry) and `DayCorrection::shortNames`, so the help lists the same names that `countChanges`
    // accepts.
    parser.setApplicationDescription(QStringLiteral(
        "管理员工作量统计。不带参数时打开统计窗口；带 --report 时把一段日期的每日数据和数量总计输出到标准输出，"
        "带 --set-day 时修改一天保存的数量，都不打开窗口。"));
    // Help and version are declared as ordinary options with the short names -h and -v, matching
    // the literals `wanted` looks for; `run` checks them by their long names.
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本帮助。")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("显示版本。")});
    parser.addOption(
        {ReportOption, QStringLiteral("输出从 FROM 到 TO 的每日数据和数量总计（日期写作 yyyy-mm-dd 或 yyyy-M-d）。")});
    parser.addOption(
        {SetDayOption,
         QStringLiteral("把 DATE 这一天保存的数量改成给出的数值，然后输出这一天保存的数据。DATE 之后写一项或多项 "
                        "栏目=数量，栏目为 ") +
             Ledger::columnNames().mid(1).join(QStringLiteral("、")) + QStringLiteral("，或者 ") +
             DayCorrection::shortNames().join(QStringLiteral("、")) +
             QStringLiteral("；数量为 0 到 2147483647 的整数；没有写出的栏目保持原值。例如：--set-day 2026-12-01 "
                            "answers=12 deletes=3")});
    parser.addOption({SweeperOption, QStringLiteral("按扫水员统计方式计算（转移、推荐、加精显示为 ×）。")});
    // Because of the default, `value(FormatOption)` gives "csv" when the option is absent while
    // `isSet` stays false; `setDay` and the move check rely on `isSet`.
    parser.addOption({FormatOption, QStringLiteral("输出格式：csv（默认）或 json。"), QStringLiteral("csv|json"),
                      QStringLiteral("csv")});
    parser.addOption({OutputOption, QStringLiteral("写入文件 FILE，而不是标准输出。"), QStringLiteral("FILE")});
    parser.addOption({TeamOption, QStringLiteral("与 --report 一起：输出统计数据服务器上每一位管理员（本登录可以读取的"
                                                 "每一个方案）在这段日期的数量合计，并说明哪些方案无法读取。")});
    parser.addOption({ByDayOption, QStringLiteral("与 --team 一起：每一位管理员逐日列出，再列出合计。")});
    parser.addOption(
        {MoveOption,
         QStringLiteral("把本机数据库文件[WorkDB.asa]中的每一天复制到设置文件中的统计数据服务器上（只复制一次），"
                        "先说明要复制什么并询问是否继续。")});
    parser.addOption({YesOption, QStringLiteral("与 --move-to-server 一起：不询问，直接复制（用于脚本）。")});
    parser.addPositionalArgument(QStringLiteral("FROM"), QStringLiteral("第一天（与 --report 一起）"));
    parser.addPositionalArgument(QStringLiteral("TO"), QStringLiteral("最后一天（与 --report 一起）"));
    // The usage line reads "FROM TO | DATE 栏目=数量…".
    parser.addPositionalArgument(QStringLiteral("DATE 栏目=数量…"),
                                 QStringLiteral("要修改的一天和它的新数量（与 --set-day 一起）"),
                                 QStringLiteral("| DATE 栏目=数量…"));
}

// `--set-day DATE COLUMN=N …`: the arguments after the date made into the counts they set, or the message that
// refuses them.
std::variant<CountChanges, QString> countChanges(const QStringList& assignments) {
    // Each slot of `CountChanges` is indexed by `DayColumn`, and an empty slot keeps the stored
    // value. Input is refused at the first bad item, checked in this order: no '=', unknown name,
    // bad count, repeated column.
    CountChanges changes;
    for (const QString& assignment : assignments) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        if (eq < 0)
            return QStringLiteral("写法错误：") + assignment + QStringLiteral("（应写作 栏目=数量，例如 answers=12）");
        // Only the first '=' splits the item, so "answers=1=2" hands "1=2" to `countOf`.
        const QString name = assignment.left(eq);
        const std::optional<DayColumn> column = DayCorrection::columnOf(name);
        if (!column)
            return QStringLiteral("不认识的栏目：") + name + QStringLiteral("（可用 ") +
                   Ledger::columnNames().mid(1).join(QStringLiteral("、")) + QStringLiteral(" 或 ") +
                   DayCorrection::shortNames().join(QStringLiteral("、")) + QStringLiteral("）");
        const std::optional<std::int32_t> count = DayCorrection::countOf(assignment.mid(eq + 1));
        if (!count)
            return QStringLiteral("数量错误：") + assignment + QStringLiteral("（应为 0 到 2147483647 之间的整数）");
        // Repeats are found by column rather than by name, so a long name and a short name for the
        // same column also count as a repeat.
        auto& value = changes[static_cast<std::size_t>(*column)];
        if (value)
            return QStringLiteral("栏目重复：") + name;
        value = *count;
    }
    return changes;
}

int setDay(const QCommandLineParser& parser, const QString& dataFolder, QIODevice& out, QTextStream& err) {
    // `isSet` is used rather than `value`, because --format has a default value. The corrected day
    // is always printed as CSV to `out`.
    if (parser.isSet(FormatOption) || parser.isSet(OutputOption)) {
        err << Program << ": --format 和 --output 只能与 --report 一起使用\n";
        return Usage;
    }
    const QStringList arguments = parser.positionalArguments();
    // The date and at least one assignment are needed.
    if (arguments.size() < 2) {
        err << Program << ": --set-day 需要一个日期和至少一项 栏目=数量，例如 --set-day 2026-12-01 answers=12\n";
        return Usage;
    }
    const QDate day = parseDay(arguments.at(0));
    if (!day.isValid()) {
        err << Program << ": 日期错误：" << arguments.at(0) << "（应写作 yyyy-mm-dd，例如 2026-12-01）\n";
        return Usage;
    }
    const std::variant<CountChanges, QString> changes = countChanges(arguments.mid(1));
    if (const QString* refusal = std::get_if<QString>(&changes)) {
        err << Program << ": " << *refusal << "\n";
        return Usage;
    }

    const std::unique_ptr<Ledger> ledger = openLedger(dataFolder);
    // The correction runs only after every argument has been checked, so a refused command line
    // never reaches the ledger.
    const CorrectionResult result = DayCorrection(*ledger).run(day, std::get<CountChanges>(changes));
    if (result.error != 0) {
        err << Program << ": " << CommandMessages::correction(result.error, *ledger) << "\n";
        return Failed;
    }
    // The printed row is `result.row`, the day as stored after the correction. --sweeper changes
    // which cells `ListedDay` shows as its cross. The row goes out as CSV with the list headers
    // and no byte-order mark, the same shape as a one-day --report.
    const QStringList cells = ListedDay::cells(result.row.date(), result.row.counts, parser.isSet(SweeperOption));
    return written(out, err,
                   PeriodExport::writeCsv(
                       out, listHeaders(), 1, [&cells](qsizetype) { return cells; }, false));
}

// Writes what `write` makes to the --output file, or to `out` for none or "-", checked to the last byte.
int writeOutput(const QCommandLineParser& parser, QIODevice& out, QTextStream& err,
                const std::function<bool(QIODevice&)>& write) {
    // "-" is standard output, as for most commands.
    const QString output = parser.value(OutputOption);
    // An empty value means --output was not given.
    if (output.isEmpty() || output == QLatin1String("-"))
        return written(out, err, write(out));
    // QSaveFile writes to a temporary file and replaces the target only on `commit`. Any failure
    // here, including a false from `write`, skips the commit and leaves an existing file as it
    // was.
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || !write(file) || !file.commit()) {
        err << Program << ": 无法写入文件 " << output << "：" << file.errorString() << "\n";
        return Failed;
    }
    return Done;
}

// `--report FROM TO --team [--by-day]`: every administrator's period on the server, read only.
int team(const QCommandLineParser& parser, const QString& dataFolder, const QDate& from, const QDate& to,
         QIODevice& out, QTextStream& err) {
    // The team report lists every column for each administrator, so a sweeper view is refused.
    if (parser.isSet(SweeperOption)) {
        err << Program << ": --sweeper 不能与 --team 一起使用（每一位管理员的栏目都列出）\n";
        return Usage;
    }
    // The ledger is opened only when the settings file exists. Without settings there is no server
    // to name, and that is reported like a ledger that is not on a server.
    const std::unique_ptr<Ledger> ledger =
        QFileInfo::exists(QDir(dataFolder).filePath(QStringLiteral("qdsetup.ini"))) ? openLedger(dataFolder) : nullptr;
    if (!ledger || !ledger->onServer()) {
        err << Program
            << ": 团队汇总需要统计数据服务器：设置文件[qdsetup.ini]中没有 WorkDbServer，请先按说明书（README）设置。\n";
        return Failed;
    }
    const TeamReport::Reading reading = TeamReport::read(*ledger, from, to);
    if (reading.error != 0) {
        err << Program << ": " << CommandMessages::retrieval(reading.error, *ledger) << "\n";
        return Failed;
    }
    // Unreadable schemes produce a warning on `err`, but the report of the readable ones is still
    // written and the run can still end with 0.
    if (const QString unreadable = TeamReport::unreadableText(reading.period); !unreadable.isEmpty())
        err << Program << ": " << unreadable << "\n";
    const bool byDay = parser.isSet(ByDayOption);
    // `run` has already checked that the format is csv or json before calling `team`.
    const bool json = parser.value(FormatOption) == QLatin1String("json");
    // The rows are built before output starts and are used only for CSV; JSON is built from
    // `reading.period` inside the writer.
    const QList<QStringList> rows = TeamReport::rows(reading.period, from, to, byDay);
    return writeOutput(parser, out, err, [&](QIODevice& device) {
        if (json) {
            const QByteArray bytes = TeamReport::json(reading.period, from, to, byDay);
            // The JSON comes as one block, and a short write is a failure.
            return device.write(bytes) == bytes.size();
        }
        return PeriodExport::writeCsv(
            device, TeamReport::headers(byDay), rows.size(), [&rows](qsizetype i) { return rows.at(i); }, false);
    });
}

} // namespace

namespace PeriodReport {

bool wanted(const QStringList& arguments) {
    // The scan starts at 1 to skip the program name. Only the options that choose a mode count, so
    // "tallowmere --team" alone gives false.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--report") || a == QLatin1String("--set-day") || a == QLatin1String("--help") ||
            a == QLatin1String("-h") || a == QLatin1String("--version") || a == QLatin1String("-v") ||
            a == QLatin1String("--move-to-server"))
            return true;
    }
    return false;
}

int run(const QStringList& arguments, const QString& dataFolder, QIODevice& out, QTextStream& err, QTextStream* in) {
    QCommandLineParser parser;
    setUp(parser);
    const QString& program = Program;
    // An unknown option or a missing option value ends here with exit code 2, before anything is
    // opened.
    if (!parser.parse(arguments)) {
        err << program << ": " << parser.errorText() << "\n"
            << "用法见 " << program << " --help\n";
        return Usage;
    }
    // Help and version are answered before any combination check, so "--help --report" prints the
    // help.
    if (parser.isSet(QStringLiteral("help")))
        return written(out, err, writeText(out, parser.helpText()));
    if (parser.isSet(QStringLiteral("version")))
        return written(
            out, err,
            writeText(out, program + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n')));
    // Counts the mode options that are set; more than one is refused.
    if (int(parser.isSet(ReportOption)) + int(parser.isSet(SetDayOption)) + int(parser.isSet(MoveOption)) > 1) {
        err << program << ": --report、--set-day 和 --move-to-server 不能一起使用\n";
        return Usage;
    }
    // Each dependent option needs the option it works with.
    if ((parser.isSet(TeamOption) && !parser.isSet(ReportOption)) ||
        (parser.isSet(ByDayOption) && !parser.isSet(TeamOption)) ||
        (parser.isSet(YesOption) && !parser.isSet(MoveOption))) {
        err << program
            << ": --team 只能与 --report 一起使用，--by-day 只能与 --team 一起使用，--yes 只能与 "
               "--move-to-server 一起使用\n";
        return Usage;
    }
    if (parser.isSet(MoveOption)) {
        // The copy takes no dates and no output options; only --yes may go with it.
        if (!parser.positionalArguments().isEmpty() || parser.isSet(FormatOption) || parser.isSet(OutputOption) ||
            parser.isSet(SweeperOption)) {
            err << program << ": --move-to-server 只能与 --yes 一起使用\n";
            return Usage;
        }
        // A caller may supply the answers; otherwise standard input is wrapped for the question.
        if (in)
            return MoveToServer::run(dataFolder, parser.isSet(YesOption), *in, out, err);
        QTextStream terminal(stdin);
        return MoveToServer::run(dataFolder, parser.isSet(YesOption), terminal, out, err);
    }
    if (parser.isSet(SetDayOption))
        return setDay(parser, dataFolder, out, err);
    if (!parser.isSet(ReportOption)) {
        err << program << ": 缺少 --report 或 --set-day\n";
        return Usage;
    }
    const QStringList days = parser.positionalArguments();
    // Exactly two dates are needed: FROM and TO.
    if (days.size() != 2) {
        err << program << ": --report 需要两个日期：FROM TO\n";
        return Usage;
    }
    const QDate from = parseDay(days.at(0));
    const QDate to = parseDay(days.at(1));
    // The dates are checked in order, so the message names the first bad one as it was typed.
    for (const auto& [text, day] : {std::pair{days.at(0), from}, std::pair{days.at(1), to}}) {
        if (!day.isValid()) {
            err << program << ": 日期错误：" << text << "（应写作 yyyy-mm-dd，例如 2026-12-01）\n";
            return Usage;
        }
    }
    // FROM equal to TO is allowed and gives a one-day period.
    if (from > to) {
        err << program << ": 日期错误：第一天 " << dateText(from) << " 晚于最后一天 " << dateText(to) << "\n";
        return Usage;
    }
    const QString format = parser.value(FormatOption);
    // The format is checked here for both the single and the team report.
    if (format != QLatin1String("csv") && format != QLatin1String("json")) {
        err << program << ": 不认识的输出格式：" << format << "（可用 csv 或 json）\n";
        return Usage;
    }

    if (parser.isSet(TeamOption))
        return team(parser, dataFolder, from, to, out, err);

    // A user who never opened the window has no data folder yet, or no work database in it: nothing was stored,
    // and a report, which only reads, makes nothing there. Settings that are not there are not read either, as
    // reading leaves their lock file behind; without them the ledger is the work database file.
    const auto absent = [](const QString& path) {
        const QFileInfo file(path);
        // A broken symbolic link does not exist but is still a link. It therefore counts as
        // present and gets opened, so its error is reported instead of an empty period.
        return !file.exists() && !file.isSymLink();
    };
    std::unique_ptr<Ledger> ledger;
    if (!absent(QDir(dataFolder).filePath(QStringLiteral("qdsetup.ini"))))
        ledger = openLedger(dataFolder);
    // Without settings, the database path comes from the folder alone through `workDbPath`.
    const QString database = ledger ? ledger->databaseFile() : workDbPath(dataFolder);
    const bool sweeper = parser.isSet(SweeperOption);
    RetrievalResult result;
    // An empty path skips the absence check and reads through the ledger. A named file that is
    // missing gives the empty period's rows and totals from `PastRetrieval::list`, and nothing is
    // created. For example, a fresh folder with neither settings nor database takes this branch.
    if (!database.isEmpty() && absent(database)) {
        result = PastRetrieval::list(from, to, sweeper, {});
    } else {
        // When the settings are missing but the database file is there, the ledger is opened only
        // now.
        if (!ledger)
            ledger = openLedger(dataFolder);
        result = PastRetrieval(*ledger).run(from, to, sweeper);
    }
    if (result.error != 0) {
        err << program << ": " << CommandMessages::retrieval(result.error, *ledger) << "\n";
        return Failed;
    }
    const QStringList& headers = listHeaders();
    // The report is CSV without a byte-order mark for scripts, or JSON that also carries FROM and
    // TO.
    const auto writeReport = [&](QIODevice& device) {
        return format == QLatin1String("json") ? PeriodExport::writeJson(device, headers, result.rows, from, to)
                                               : PeriodExport::writeCsv(device, headers, result.rows, false);
    };
    return writeOutput(parser, out, err, writeReport);
}

} // namespace PeriodReport
