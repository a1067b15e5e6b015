/*
 * Builds the Chinese sentences that both programs show when the work database fails. Each sentence
 * is a cause, then the caller's `outcome`, then a way out. Most functions only join fixed text.
 * notWritable asks writeProblem for the cause at the file and picks one of three sentences,
 * handing a full disk on to diskFull. The schema sentences take the schema, role and owner from a
 * LedgerPlace.
 */
#include "databasemessages.h"

#include "writeproblem.h"

namespace DatabaseMessages {

QString damaged(const QString& outcome, const QString& otherProgram) {
    return QStringLiteral("数据库文件[WorkDB.asa]已经损坏，不是可以使用的数据库，") + outcome +
           QStringLiteral("！请关闭本程序和%1，按说明书（README）“Restore a damaged database”一节把它改名保存，"
                          "再启动本程序，程序会放一个新的空数据库。")
               .arg(otherProgram);
}

QString notWritable(const QString& outcome, const QString& databaseFile) {
    // An empty path stands for a ledger on a server, so no file is examined and the server's
    // administrator is named instead.
    if (databaseFile.isEmpty())
        return QStringLiteral("统计数据服务器不接受写入（只读的或备用的服务器，或没有写入的权限），") + outcome +
               QStringLiteral("！请与服务器的管理员联系。");
    const QString cause = writeProblem(databaseFile);
    // An empty cause means writeProblem found nothing in particular, so a general sentence about
    // the file and its folder is given.
    if (cause.isEmpty())
        return QStringLiteral("数据库文件[WorkDB.asa]或它所在的文件夹不能写入，") + outcome +
               QStringLiteral("！请检查它们的写入权限后再试。");
    // A full disk gets its own sentence, which asks for free space rather than a check of rights.
    if (cause == DiskFullCause)
        return diskFull(outcome, databaseFile);
    return QStringLiteral("数据库文件[WorkDB.asa]不能写入（%1），").arg(cause) + outcome +
           QStringLiteral("！请检查后再试。");
}

QString diskFull(const QString& outcome, const QString& databaseFile) {
    // With no file, the full disk is the server's, and its administrator is named.
    if (databaseFile.isEmpty())
        return QStringLiteral("统计数据服务器的磁盘已满，") + outcome + QStringLiteral("！请与服务器的管理员联系。");
    return QStringLiteral("数据库文件[WorkDB.asa]所在的磁盘已满，") + outcome +
           QStringLiteral("！请腾出磁盘空间后再试。");
}

QString misshapen(const QString& outcome) {
    return QStringLiteral("数据库中有保存库的栏目不对（缺少、改名或顺序不同），") + outcome +
           QStringLiteral("！程序启动时已经说明是哪一个；请检查数据库文件[WorkDB.asa]后再试。");
}

QString serverLoginRefused(const QString& outcome) {
    return QStringLiteral("统计数据服务器拒绝登录，") + outcome +
           QStringLiteral("！请检查设置文件[qdsetup.ini]中的 WorkDbServer 和密码文件（~/.pgpass）后再试。");
}

QString databaseIsLink(const QString& outcome) {
    return QStringLiteral("数据库文件[WorkDB.asa]是一个符号链接，为保护统计数据，程序不通过链接打开它，") + outcome +
           QStringLiteral("！请把链接换成真正的数据库文件后再试。");
}

QString foreignObjects(const QString& outcome) {
    return QStringLiteral("数据库文件[WorkDB.asa]中有不是本程序建立的触发器、视图或其他对象，为保护统计数据，") +
           outcome +
           QStringLiteral("！请按说明书（README）“Where your counts are”一节检查这个文件，删除这些对象后再试。");
}

QString schemaNameTooLong(const QString& outcome) {
    return QStringLiteral("设置文件[qdsetup.ini]中的 WorkDbSchema 超过了统计数据服务器允许的名称长度（一般最多 63 "
                          "个字节，一个汉字占 3 个字节；服务器会把更长的名称截短，可能与别人的名称相同），") +
           outcome + QStringLiteral("！请把它改短后再试。");
}

namespace {

// The schema as the messages name it: the one the settings name, or the search path's.
QString schemaText(const LedgerPlace& place) {
    // An empty schema means the settings named none, so the sentence speaks of the login's default
    // schema.
    return place.schema.isEmpty() ? QStringLiteral("统计数据服务器上（登录的默认方案）")
                                  : QStringLiteral("统计数据服务器上的方案[%1]").arg(place.schema);
}

} // namespace

QString schemaOfAnotherRole(const QString& outcome, const LedgerPlace& place) {
    // When no refusal is recorded, one is made from the place's schema with no login, owner or
    // tables, so the sentences below can still be built.
    const SchemaRefusal refusal = place.refusal.value_or(SchemaRefusal{place.schema, {}, {}, {}});
    // The refusal's schema is preferred; the place's schema fills in when the refusal's is empty.
    const QString schema = refusal.schema.isEmpty() ? place.schema : refusal.schema;
    const QString login = refusal.login.isEmpty() ? QStringLiteral("本程序登录所用的角色")
                                                  : QStringLiteral("本程序登录所用的角色[%1]").arg(refusal.login);
    QString found;
    // A known owner means the schema itself belongs to another role. Otherwise the sentence names
    // the tables inside it, joined by the Chinese enumeration comma.
    if (!refusal.owner.isEmpty())
        found = QStringLiteral("统计数据服务器上的方案[%1]属于角色[%2]，不是%3的").arg(schema, refusal.owner, login);
    else
        found = QStringLiteral("统计数据服务器上的方案[%1]中有不是%2建立的保存库（%3）")
                    .arg(schema, login, refusal.foreignTables.join(QStringLiteral("、")));
    return found + QStringLiteral("。别人的方案中的数量可以被别人读取和更改，为保护统计数据，") + outcome +
           QStringLiteral(
               "！请在设置文件[qdsetup.ini]中把 WorkDbSchema 改成你自己的方案，或请服务器的管理员把这个方案"
               "交给你的角色（ALTER SCHEMA … OWNER TO …）；如果这个方案是有意与别人共用的，请在设置文件中写上 "
               "WorkDbSchemaShared=1。");
}

QString permissionDenied(const QString& outcome, const LedgerPlace& place) {
    return QStringLiteral("统计数据服务器不允许本程序登录所用的角色使用") + schemaText(place) +
           QStringLiteral("（没有读取、写入或建立它的权限），") + outcome +
           QStringLiteral("！请与服务器的管理员联系，请他按说明书（README）“A team on one server”一节授予权限。");
}

QString layoutTooNew(const QString& outcome, const LedgerPlace& place) {
    // A server ledger is named by its schema, and a file ledger by the database file's name.
    const QString where =
        place.onServer ? schemaText(place) + QStringLiteral("的统计数据") : QStringLiteral("数据库文件[WorkDB.asa]");
    return where +
           QStringLiteral("是更新版本的程序写入的，格式比本程序新，为保护统计数据，本程序既不读取也不写入它，") +
           outcome + QStringLiteral("！请把本程序更新到最新版本后再试。");
}

// For example, text "X" and number 5 give "X" followed by the bracketed error number 5.
QString numbered(const QString& text, std::int32_t number) {
    return text + QStringLiteral("（错误号：%1）").arg(number);
}

QString withFile(const QString& text, const QString& file) {
    // An empty file name, as for a server ledger, leaves the text unchanged.
    return file.isEmpty() ? text : text + QStringLiteral("\n文件：") + file;
}

} // namespace DatabaseMessages
