/*
 * Turns an ErrorNumber into the sentence a command shows, with one function per command: start-up,
 * tally, retrieval, clearing the history, the machine switch, the move to the server and the
 * correction of a day. The tally, retrieval, machine-switch, move and correction functions first
 * ask databaseProblem, passing their own outcome phrase, for the sentence shared by all commands.
 * Only when that returns an empty string do they fall to their own switch. The last resort of each
 * switch quotes the bare number between two fixed halves.
 */
#include "commandmessages.h"

#include "databasemessages.h"
#include "workerror.h"

#include <initializer_list>
#include <utility>

using DatabaseMessages::databaseIsLink;
using DatabaseMessages::diskFull;
using DatabaseMessages::foreignObjects;
using DatabaseMessages::misshapen;
using DatabaseMessages::notWritable;
using DatabaseMessages::numbered;
using DatabaseMessages::withFile;

namespace {

// The two halves of the sentence about misshapen month tables; misshapenTables puts the joined
// table names between them.
const QString BadMonthTableBefore = QStringLiteral("数据库中的保存库[");
const QString BadMonthTableAfter = QStringLiteral(
    "]栏目不对（缺少、改名或顺序不同），统计数据无法读取，也不会写入！请检查数据库文件[WorkDB.asa]后再试。");

// The texts of the tally.
const QString TallyNullValue = QStringLiteral("数据库中存在数据错误，请重新覆盖数据库文件[WorkDB.asa]后再试！");
const QString TallyTableMissing = QStringLiteral("没有找到本月保存库，无法将数据保存！请关闭本程序重开再试！");
const QString TallyNoDatabase = QStringLiteral("没有找到程序目录的下数据库文件[WorkDB.asa]，统计数据无法进行保存！");
const QString TallyOtherBefore = QStringLiteral("本次统计错误：");
const QString TallyOtherAfter = QStringLiteral(" ，请与我联系，以便解决问题！");
const QString TallyNoProfile =
    QStringLiteral("没有找到任何浏览器的历史记录，本次统计没有进行！请先用浏览器打开问答站点，再点统计。");
const QString TallyBusy =
    QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，本次统计没有保存！请稍等片刻再点统计。");
const QString TallyServerUnreachable = QStringLiteral(
    "无法连接统计数据服务器，本次统计没有保存！本机的统计基数没有改变，服务器恢复后再点统计，会把这些数量一并累加。");
const QString TallyBadBrowserFile = QStringLiteral(
    "浏览器的历史记录文件无法读取（已经损坏，或者是本程序不认识的格式），本次统计没有进行！请关闭浏览器后再试。");
const QString TallyOverflow =
    QStringLiteral("有一项数量超出了可以保存的最大值，本次统计没有保存！请检查这一天保存的数据。");
const QString TallyRefused =
    QStringLiteral("数据库没有接受本次统计的数量（可能是磁盘已满），本次统计没有保存！请检查磁盘空间后再试。");

// The texts of the retrieval, in the window and in the report command.
const QString ReadTableMissing = QStringLiteral("没有找到本月的统计数据，无法正常读取！");
const QString ReadNoDatabase = QStringLiteral("没有找到程序目录的下数据库文件，请检查是否误删！");
const QString ReadBusy = QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，请稍等片刻再检索！");
const QString ReadServerUnreachable = QStringLiteral("无法连接统计数据服务器，请稍后再检索！");
const QString ReadNullValue =
    QStringLiteral("数据库中这一天的数量是空的，列表停在这一天，没有数量总计。请修复数据库文件[WorkDB.asa]后再检索。");
const QString ReadOverflow = QStringLiteral("所选时段的数量超出了可以计算的范围，无法正常读取！");
const QString ReadOtherBefore = QStringLiteral("读取数据错误：");
const QString ReadOtherAfter = QStringLiteral(" ，请将此处截图发给我，以便解决问题！");

// The texts of 清理记录 and 换机统计初始化.
const QString ClearBrowserRunning =
    QStringLiteral("浏览器正在使用历史记录，历史记录没有清除。请先关闭浏览器，再点[清理记录]重试！");
const QString ClearNoProfile = QStringLiteral("没有找到任何浏览器的历史记录，没有可清理的内容！");
const QString ClearFailedBefore = QStringLiteral("历史记录没有清除，错误号：");
const QString ClearFailedAfter = QStringLiteral(" 。请关闭浏览器后再试，如仍不行请与我联系！");
const QString ClearedBaselinesKept = QStringLiteral(
    "IE历史记录已经清除，但本机的统计基数没有改变。请稍后点[换机统计初始化]，否则下次统计会漏算清除以后浏览的页面！");
const QString ResetBusy = QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，参数没有更改！请稍等片刻再试。");
const QString ResetServerUnreachable = QStringLiteral("无法连接统计数据服务器，参数没有更改！请稍后再试。");
const QString ResetNoDatabase = QStringLiteral("没有找到程序目录的下数据库文件，参数没有更改！");
const QString ResetFailedBefore = QStringLiteral("参数没有更改，错误号：");
const QString ResetFailedAfter = QStringLiteral(" ，请与我联系，以便解决问题！");

// The texts of 修改本日数据.
const QString CorrectionNullValue =
    QStringLiteral("数据库中这一天有空的数量，本日数据没有更改！请把空的数量也填上新的数值后再试。");
const QString CorrectionOverflow = QStringLiteral("这一天保存的数量超出了可以计算的范围，本日数据没有更改！");
const QString CorrectionBusy =
    QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，本日数据没有更改！请稍等片刻再试。");
const QString CorrectionServerUnreachable = QStringLiteral("无法连接统计数据服务器，本日数据没有更改！请稍后再试。");
const QString CorrectionNoDatabase = QStringLiteral("没有找到程序目录的下数据库文件，本日数据没有更改！");
const QString CorrectionRefused =
    QStringLiteral("数据库没有接受新的数量（可能是磁盘已满），本日数据没有更改！请检查磁盘空间后再试。");
const QString CorrectionFailedBefore = QStringLiteral("本日数据没有更改，错误号：");
const QString CorrectionFailedAfter = QStringLiteral(" ，请与我联系，以便解决问题！");

// The texts of --move-to-server.
const QString MoveNoDatabase = QStringLiteral("没有找到程序目录的下数据库文件，没有复制任何数据！");
const QString MoveNullValue = QStringLiteral(
    "有一天的数量是空的（在本机的数据库文件中，或在服务器上），没有复制任何数据！请先修复这一天的数量后再试。");
const QString MoveOverflow = QStringLiteral("有一天的数量加上本机的数量后超出了可以保存的最大值，没有复制任何数据！");
const QString MoveFileBusy =
    QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，没有复制任何数据！请关闭本程序的窗口和Pennalux后再试。");
const QString MoveServerBusy = QStringLiteral("服务器上的数据正被别的电脑更改，没有复制任何数据！请稍等片刻再试。");
const QString MoveServerUnreachable = QStringLiteral("无法连接统计数据服务器，没有复制任何数据！请稍后再试。");
const QString MoveFailedBefore = QStringLiteral("没有复制任何数据，错误号：");

// Passes the outcome on to DatabaseMessages::damaged, together with the fixed name this file gives
// it.
QString damaged(const QString& outcome) {
    return DatabaseMessages::damaged(outcome, QStringLiteral("Pennalux"));
}

// The sentence for a ledger refused as a whole, which every command and the start-up say alike; nothing for
// another number.
QString refused(std::int32_t number, const QString& outcome, const LedgerPlace& place) {
    // For DatabaseIsLink, ForeignObjects and LayoutTooNew the database file is added through
    // withFile. SchemaNameTooLong and SchemaOfAnotherRole go through numbered only.
    switch (number) {
    case ErrorNumber::DatabaseIsLink:
        return withFile(numbered(databaseIsLink(outcome), number), place.databaseFile);
    case ErrorNumber::ForeignObjects:
        return withFile(numbered(foreignObjects(outcome), number), place.databaseFile);
    case ErrorNumber::SchemaNameTooLong:
        return numbered(DatabaseMessages::schemaNameTooLong(outcome), number);
    case ErrorNumber::SchemaOfAnotherRole:
        return numbered(DatabaseMessages::schemaOfAnotherRole(outcome, place), number);
    case ErrorNumber::LayoutTooNew:
        return withFile(numbered(DatabaseMessages::layoutTooNew(outcome, place), number), place.databaseFile);
    default:
        // startUp hands this empty string on unchanged.
        return {};
    }
}

// The sentence for what stands in the way in the database itself, which every command that reads or writes it says
// alike with its own outcome; nothing for another number.
QString databaseProblem(std::int32_t number, const QString& outcome, const LedgerPlace& place) {
    // The five refusal numbers are delegated to refused, so start-up and every command word them
    // alike.
    switch (number) {
    case ErrorNumber::DatabaseIsLink:
    case ErrorNumber::ForeignObjects:
    case ErrorNumber::SchemaNameTooLong:
    case ErrorNumber::SchemaOfAnotherRole:
    case ErrorNumber::LayoutTooNew:
        return refused(number, outcome, place);
    // PermissionDenied is the one case given the whole place, not only its database file.
    case ErrorNumber::PermissionDenied:
        return numbered(DatabaseMessages::permissionDenied(outcome, place), number);
    case ErrorNumber::DatabaseDamaged:
        return withFile(numbered(damaged(outcome), number), place.databaseFile);
    case ErrorNumber::NotWritable:
        return withFile(numbered(notWritable(outcome, place.databaseFile), number), place.databaseFile);
    case ErrorNumber::DiskFull:
        return withFile(numbered(diskFull(outcome, place.databaseFile), number), place.databaseFile);
    case ErrorNumber::BadTableLayout:
        return withFile(numbered(misshapen(outcome), number), place.databaseFile);
    case ErrorNumber::ServerLoginRefused:
        // The only case here not passed through numbered, so this sentence carries no error
        // number.
        return DatabaseMessages::serverLoginRefused(outcome);
    default:
        // Each caller tests this string for emptiness and, when it is empty, goes on to its own
        // cases.
        return {};
    }
}

} // namespace

namespace CommandMessages {

QString misshapenTables(const QStringList& names, const LedgerPlace& place) {
    // Names Days and Counts give "…[Days]、[Counts]…", because the outer brackets come from the two
    // halves around the join.
    return withFile(BadMonthTableBefore + names.join(QStringLiteral("]、[")) + BadMonthTableAfter, place.databaseFile);
}

QString startUp(std::int32_t number, const LedgerPlace& place) {
    // Only the five refusal numbers yield a sentence; for any other number start-up gets an empty
    // string.
    return refused(number, QStringLiteral("统计数据无法读取，也不会写入"), place);
}

QString tally(std::int32_t number, const LedgerPlace& place) {
    // The phrase saying the tally was not saved, woven into the shared database sentences.
    const QString notStored = QStringLiteral("本次统计没有保存");
    const QString said = databaseProblem(number, notStored, place);
    if (!said.isEmpty())
        return said;
    switch (number) {
    case ErrorNumber::Cancelled:
        // A cancelled tally gives an empty string, the same as having no sentence at all.
        return {};
    case ErrorNumber::NullValue:
        return withFile(TallyNullValue, place.databaseFile);
    case ErrorNumber::TableMissing:
        return TallyTableMissing;
    case ErrorNumber::CannotOpen:
        return withFile(TallyNoDatabase, place.databaseFile);
    case ErrorNumber::Timeout:
        return TallyBusy;
    case ErrorNumber::ServerUnreachable:
        return TallyServerUnreachable;
    case ErrorNumber::NoBrowserProfile:
        return TallyNoProfile;
    case ErrorNumber::BadBrowserFile:
        return numbered(TallyBadBrowserFile, number);
    case ErrorNumber::Overflow:
        return numbered(TallyOverflow, number);
    case ErrorNumber::ChangeRefused:
    case ErrorNumber::StatementRefused:
        // Both numbers share one sentence, with the number itself passed through numbered and the
        // file added.
        return withFile(numbered(TallyRefused, number), place.databaseFile);
    default:
        // An unlisted number 42 gives TallyOtherBefore + "42" + TallyOtherAfter.
        return TallyOtherBefore + QString::number(number) + TallyOtherAfter;
    }
}

QString retrieval(std::int32_t number, const LedgerPlace& place) {
    const QString notRead = QStringLiteral("无法读取");
    // Retrieval has no case for Cancelled, NoBrowserProfile, ChangeRefused or StatementRefused, so
    // those numbers reach the generic sentence.
    const QString said = databaseProblem(number, notRead, place);
    if (!said.isEmpty())
        return said;
    switch (number) {
    case ErrorNumber::TableMissing:
        return ReadTableMissing;
    case ErrorNumber::CannotOpen:
        return withFile(ReadNoDatabase, place.databaseFile);
    case ErrorNumber::NullValue:
        return withFile(numbered(ReadNullValue, number), place.databaseFile);
    case ErrorNumber::Overflow:
        return numbered(ReadOverflow, number);
    case ErrorNumber::Timeout:
        return ReadBusy;
    case ErrorNumber::ServerUnreachable:
        return ReadServerUnreachable;
    default:
        return ReadOtherBefore + QString::number(number) + ReadOtherAfter;
    }
}

QString clearHistory(std::int32_t number) {
    // No database sentences here: only the two browser states have their own text, and every other
    // number is quoted.
    switch (number) {
    case ErrorNumber::BrowserRunning:
        return ClearBrowserRunning;
    case ErrorNumber::NoBrowserProfile:
        return ClearNoProfile;
    default:
        return ClearFailedBefore + QString::number(number) + ClearFailedAfter;
    }
}

QString historyClearedBaselinesKept(std::int32_t number, const LedgerPlace& place) {
    // The same sentence for every number, with the number attached through numbered and the file
    // added.
    return withFile(numbered(ClearedBaselinesKept, number), place.databaseFile);
}

QString machineSwitch(std::int32_t number, const LedgerPlace& place) {
    const QString unchanged = QStringLiteral("参数没有更改");
    const QString said = databaseProblem(number, unchanged, place);
    if (!said.isEmpty())
        return said;
    switch (number) {
    case ErrorNumber::CannotOpen:
        return withFile(ResetNoDatabase, place.databaseFile);
    case ErrorNumber::Timeout:
        return ResetBusy;
    case ErrorNumber::ServerUnreachable:
        return ResetServerUnreachable;
    default:
        return ResetFailedBefore + QString::number(number) + ResetFailedAfter;
    }
}

QString move(std::int32_t number, const LedgerPlace& place) {
    const QString notCopied = QStringLiteral("没有复制任何数据");
    const QString said = databaseProblem(number, notCopied, place);
    if (!said.isEmpty())
        return said;
    switch (number) {
    case ErrorNumber::CannotOpen:
        return withFile(MoveNoDatabase, place.databaseFile);
    case ErrorNumber::NullValue:
        return withFile(numbered(MoveNullValue, number), place.databaseFile);
    case ErrorNumber::Overflow:
        return numbered(MoveOverflow, number);
    case ErrorNumber::Timeout:
        // On the server the busy sentence says other computers are changing the data; for a local
        // file it says the file is in use and adds the file.
        return place.onServer ? MoveServerBusy : withFile(MoveFileBusy, place.databaseFile);
    case ErrorNumber::ServerUnreachable:
        return MoveServerUnreachable;
    default:
        return MoveFailedBefore + QString::number(number) + CorrectionFailedAfter;
    }
}

QString correction(std::int32_t number, const LedgerPlace& place) {
    const QString unchanged = QStringLiteral("本日数据没有更改");
    const QString said = databaseProblem(number, unchanged, place);
    if (!said.isEmpty())
        return said;
    switch (number) {
    case ErrorNumber::CannotOpen:
        return withFile(CorrectionNoDatabase, place.databaseFile);
    case ErrorNumber::NullValue:
        return withFile(numbered(CorrectionNullValue, number), place.databaseFile);
    case ErrorNumber::Overflow:
        return numbered(CorrectionOverflow, number);
    case ErrorNumber::Timeout:
        return CorrectionBusy;
    case ErrorNumber::ServerUnreachable:
        return CorrectionServerUnreachable;
    case ErrorNumber::ChangeRefused:
    case ErrorNumber::StatementRefused:
        // The same pair of refusal numbers as in tally, worded for the day's correction.
        return withFile(numbered(CorrectionRefused, number), place.databaseFile);
    default:
        return CorrectionFailedBefore + QString::number(number) + CorrectionFailedAfter;
    }
}

} // namespace CommandMessages
