/*
 * Runs the move command. It reads the settings, stops early when no server is named or no file
 * exists, then reads every stored day from the file and checks the server's month tables, all
 * before anything is asked. It prints a plan with the day range and the summed counts and, unless
 * `confirmed`, reads the answer from `in`. It then reads the file's holdings and hands them to the
 * server ledger's takeOver(), and prints how many days were new on the server or added to. Each
 * failure is written to `err` through CommandMessages and returns 1, as does output that cannot be
 * written.
 */
#include "movetoserver.h"

#include "commandmessages.h"
#include "datetext.h"
#include "fileledger.h"
#include "serverledger.h"
#include "workconnection.h"
#include "workerror.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QTextStream>

#include <array>

namespace {

const QString Program = QStringLiteral("tallowmere");

bool say(QIODevice& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // True only when every byte was written; a short or failed write gives false.
    return out.write(bytes) == bytes.size();
}

// The six counts as the messages list them: "回答问题 12、检举数量 3、…".
template <typename Counts> QString countsText(const Counts& counts) {
    QStringList parts;
    // The columns in DayColumn order, 0 to DayColumnCount - 1.
    for (int c = 0; c < DayColumnCount; ++c)
        parts << Ledger::columnName(static_cast<DayColumn>(c)) + QLatin1Char(' ') +
                     QString::number(counts[static_cast<std::size_t>(c)]);
    return parts.join(QStringLiteral("、"));
}

// Where the server's ledger is, for the question: the server's host and the schema.
QString serverText(const LedgerSettings& settings) {
    return QStringLiteral("统计数据服务器（%1）的方案[%2]")
        .arg(settings.server, settings.schema.isEmpty() ? QStringLiteral("登录的默认方案") : settings.schema);
}

} // namespace

namespace MoveToServer {

int run(const QString& dataFolder, bool confirmed, QTextStream& in, QIODevice& out, QTextStream& err) {
    const LedgerSettings settings = ledgerSettings(dataFolder);
    if (settings.server.isEmpty()) {
        err << Program
            << ": 设置文件[qdsetup.ini]中没有 "
               "WorkDbServer：请先按说明书（README）设置统计数据服务器，再把本机的数据移到"
               "服务器上。\n";
        return 1;
    }
    const QString file = workDbPath(dataFolder);
    const QFileInfo fileInfo(file);
    // A symbolic link whose target is gone counts as a file here, so the run goes on to the
    // reading below rather than saying there is nothing to move.
    if (!fileInfo.exists() && !fileInfo.isSymLink()) {
        say(out, QStringLiteral("本机没有数据库文件[WorkDB.asa]（%1），没有要移到服务器上的数据。\n").arg(file));
        return 0;
    }
    FileLedger local(dataFolder, thisComputer(dataFolder));
    ServerLedger server(settings.server, settings.schema, thisComputer(dataFolder), Ledger::DefaultTimeoutMs,
                        settings.sharedSchema ? ServerLedger::SchemaUse::SharedOnPurpose
                                              : ServerLedger::SchemaUse::OwnOnly);

    // What will be copied, as the file holds it now, and whether the server takes it, before anything is asked.
    std::vector<DayRow> days;
    try {
        // The widest range of dates reads every day the file holds.
        days = local.readPeriod(QDate(1, 1, 1), QDate(9999, 12, 31));
    } catch (const WorkError& e) {
        err << Program << ": " << CommandMessages::move(e.number(), local) << "\n";
        return 1;
    }
    try {
        // Checked before the question, so a server whose tables cannot take the rows refuses
        // before the user is asked anything.
        const QStringList misshapen = server.misshapenTables();
        if (!misshapen.isEmpty())
            throw WorkError(ErrorNumber::BadTableLayout, "a month table on the server is misshapen");
    } catch (const WorkError& e) {
        err << Program << ": " << CommandMessages::move(e.number(), server) << "\n";
        return 1;
    }
    if (days.empty()) {
        say(out, QStringLiteral("数据库文件[WorkDB.asa]（%1）中没有保存任何一天的数据，没有要移到服务器上的数据。\n")
                     .arg(file));
        return 0;
    }
    // Each column is summed in 64 bits; example: two days with 12 and 5 answers give 17.
    std::array<std::int64_t, DayColumnCount> total{};
    for (const DayRow& day : days) {
        for (std::size_t c = 0; c < total.size(); ++c)
            total[c] += day.counts.values[c];
    }
    QString plan = QStringLiteral("将把数据库文件[WorkDB.asa]（%1）中从 %2 到 %3 的 %4 天数据复制到%5：\n  %6\n")
                       .arg(file, days.front().date(), days.back().date())
                       .arg(days.size())
                       .arg(serverText(settings), countsText(total));
    plan += QStringLiteral("服务器上已有的日子会加上本机的数量，没有的日子会新增；以前复制过的数量不会再加一次。"
                           "本机的数据库文件保持不变。\n");
    if (!say(out, plan))
        return 1;
    if (!confirmed) {
        say(out, QStringLiteral("确定要复制吗？请输入 yes 确认，其他输入取消："));
        // The question has no line end, so a file device is flushed to show it before readLine()
        // waits.
        if (auto* file = qobject_cast<QFileDevice*>(&out))
            file->flush();
        const QString answer = in.readLine().trimmed().toLower();
        // Example: "YES " becomes "yes" and is accepted; an empty line, "no" or a closed input
        // cancels with exit code 1.
        if (answer != QLatin1String("yes") && answer != QLatin1String("y") && answer != QStringLiteral("是")) {
            say(out, QStringLiteral("已取消，没有复制任何数据。\n"));
            return 1;
        }
    }

    FileHoldings holdings;
    try {
        holdings = local.holdings();
    } catch (const WorkError& e) {
        err << Program << ": " << CommandMessages::move(e.number(), local) << "\n";
        return 1;
    }
    MoveOutcome outcome;
    try {
        outcome = server.takeOver(holdings);
    } catch (const WorkError& e) {
        err << Program << ": " << CommandMessages::move(e.number(), server) << "\n";
        return 1;
    }
    // Days with nothing left to copy are not in this count; they are reported on their own line
    // below.
    const int copied = outcome.newDays + outcome.addedDays;
    QString summary = QStringLiteral("已复制 %1 天：服务器上新增 %2 天，累加到服务器已有的 %3 天；复制的数量：%4。\n")
                          .arg(copied)
                          .arg(outcome.newDays)
                          .arg(outcome.addedDays)
                          .arg(countsText(outcome.counts));
    if (outcome.daysMovedBefore > 0)
        summary += QStringLiteral("另有 %1 天没有要复制的数量（以前已经复制过），这次没有再加。\n")
                       .arg(outcome.daysMovedBefore);
    return say(out, summary) ? 0 : 1;
}

} // namespace MoveToServer
