#include "commandmessages.h"

#include "unprivileged.h"
#include "workerror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString NotStoredDiskFull =
    QStringLiteral("所在的磁盘已满，本次统计没有保存！请腾出磁盘空间后再试。（错误号：-2147024784）");

// A database that cannot be written is told with what stands in the way, as the file system shows it when the
// command fails; on a server, the server is named. File permissions bind only a user who is not root, so the file's
// cases are looked at from a child that runs as one.
TEST(CommandMessagesTest, ADatabaseThatCannotBeWrittenIsToldWithItsCause) {
    QTemporaryDir dir;
    const QString open = dir.filePath(QStringLiteral("open"));
    const QString closed = dir.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(QDir().mkpath(closed));
    const QString writable = open + QStringLiteral("/WorkDB.asa");
    const QString readOnly = open + QStringLiteral("/ReadOnly.asa");
    const QString inClosed = closed + QStringLiteral("/WorkDB.asa");
    for (const QString& file : {writable, readOnly, inClosed}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    shareWithUnprivileged(dir.path());
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(closed, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));

    const QString fileLine = QStringLiteral("\n文件：");
    const struct Case {
        std::int32_t number;
        QString file;
        QString expected;
    } cases[] = {
        {ErrorNumber::NotWritable, readOnly,
         QStringLiteral("数据库文件[WorkDB.asa]不能写入（文件是只读的），本次统计没有保存！请检查后再试。"
                        "（错误号：-2147217911）") +
             fileLine + readOnly},
        {ErrorNumber::NotWritable, inClosed,
         QStringLiteral("数据库文件[WorkDB.asa]不能写入（所在的文件夹不能写入），本次统计没有保存！请检查后再试。"
                        "（错误号：-2147217911）") +
             fileLine + inClosed},
        // Nothing in the way that the file system shows: the cause was another one.
        {ErrorNumber::NotWritable, writable,
         QStringLiteral("数据库文件[WorkDB.asa]或它所在的文件夹不能写入，本次统计没有保存！请检查它们的写入权限后再试。"
                        "（错误号：-2147217911）") +
             fileLine + writable},
        {ErrorNumber::NotWritable, QString(),
         QStringLiteral("统计数据服务器不接受写入（只读的或备用的服务器，或没有写入的权限），本次统计没有保存！"
                        "请与服务器的管理员联系。（错误号：-2147217911）")},
        {ErrorNumber::DiskFull, writable,
         QStringLiteral("数据库文件[WorkDB.asa]") + NotStoredDiskFull + fileLine + writable},
        {ErrorNumber::DiskFull, QString(),
         QStringLiteral("统计数据服务器的磁盘已满，本次统计没有保存！请与服务器的管理员联系。（错误号：-2147024784）")},
    };
    // The child reports the first case whose text differs, counted from 1.
    const int differing = runUnprivileged([&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (CommandMessages::tally(cases[i].number, cases[i].file) != cases[i].expected)
                return static_cast<int>(i) + 1;
        }
        return 0;
    });
    ASSERT_GE(differing, 0) << "the unprivileged child could not run";
    if (differing > 0) {
        const Case& c = cases[differing - 1];
        ADD_FAILURE() << "case " << differing << ": expected " << c.expected.toStdString() << "\ngot "
                      << CommandMessages::tally(c.number, c.file).toStdString() << " (as this process sees it)";
    }
}

// On a server, what stands in the way names the schema: another role's schema with its owner and the login, tables
// another role made, a right the server refuses, and a layout a newer version wrote. None of them is said as a
// missing month.
TEST(CommandMessagesTest, ASchemaOnAServerIsNamedWithWhatStandsInTheWay) {
    LedgerPlace squatted;
    squatted.onServer = true;
    squatted.schema = QStringLiteral("li_wei");
    squatted.refusal =
        SchemaRefusal{QStringLiteral("li_wei"), QStringLiteral("wang_fang"), QStringLiteral("li_wei"), {}};
    LedgerPlace planted = squatted;
    planted.refusal =
        SchemaRefusal{QStringLiteral("li_wei"), {}, QStringLiteral("li_wei"), {QStringLiteral("4月数据 (wang_fang)")}};
    LedgerPlace server = squatted;
    server.refusal.reset();
    const struct {
        const char* name;
        std::int32_t number;
        LedgerPlace place;
        QStringList said;
    } cases[] = {
        {"another role's schema",
         ErrorNumber::SchemaOfAnotherRole,
         squatted,
         {QStringLiteral("方案[li_wei]属于角色[wang_fang]"), QStringLiteral("角色[li_wei]"),
          QStringLiteral("WorkDbSchemaShared=1"), QStringLiteral("（错误号：-2147024713）")}},
        {"another role's table",
         ErrorNumber::SchemaOfAnotherRole,
         planted,
         {QStringLiteral("方案[li_wei]中有不是本程序登录所用的角色[li_wei]建立的保存库（4月数据 (wang_fang)）")}},
        {"a right refused",
         ErrorNumber::PermissionDenied,
         server,
         {QStringLiteral("不允许本程序登录所用的角色使用统计数据服务器上的方案[li_wei]"),
          QStringLiteral("（错误号：-2147024891）")}},
        {"a newer layout",
         ErrorNumber::LayoutTooNew,
         server,
         {QStringLiteral("方案[li_wei]的统计数据是更新版本的程序写入的"), QStringLiteral("请把本程序更新到最新版本")}},
        {"a newer layout of the file",
         ErrorNumber::LayoutTooNew,
         LedgerPlace(QStringLiteral("/data/WorkDB.asa")),
         {QStringLiteral("数据库文件[WorkDB.asa]是更新版本的程序写入的"), QStringLiteral("\n文件：/data/WorkDB.asa")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts{CommandMessages::retrieval(c.number, c.place), CommandMessages::tally(c.number, c.place)};
        // A right refused is no refusal of the ledger as a whole: the command that meets it tells it.
        if (c.number == ErrorNumber::PermissionDenied)
            EXPECT_TRUE(CommandMessages::startUp(c.number, c.place).isEmpty());
        else
            texts << CommandMessages::startUp(c.number, c.place);
        for (const QString& text : std::as_const(texts)) {
            for (const QString& part : c.said)
                EXPECT_TRUE(text.contains(part)) << text.toStdString() << "\nlacks " << part.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("没有找到本月"))) << text.toStdString();
        }
    }
}

} // namespace
