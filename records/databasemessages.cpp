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
    if (databaseFile.isEmpty())
        return QStringLiteral("统计数据服务器不接受写入（只读的或备用的服务器，或没有写入的权限），") + outcome +
               QStringLiteral("！请与服务器的管理员联系。");
    const QString cause = writeProblem(databaseFile);
    if (cause.isEmpty())
        return QStringLiteral("数据库文件[WorkDB.asa]或它所在的文件夹不能写入，") + outcome +
               QStringLiteral("！请检查它们的写入权限后再试。");
    if (cause == DiskFullCause)
        return diskFull(outcome, databaseFile);
    return QStringLiteral("数据库文件[WorkDB.asa]不能写入（%1），").arg(cause) + outcome +
           QStringLiteral("！请检查后再试。");
}

QString diskFull(const QString& outcome, const QString& databaseFile) {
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

QString numbered(const QString& text, std::int32_t number) {
    return text + QStringLiteral("（错误号：%1）").arg(number);
}

QString withFile(const QString& text, const QString& file) {
    return file.isEmpty() ? text : text + QStringLiteral("\n文件：") + file;
}

} // namespace DatabaseMessages
