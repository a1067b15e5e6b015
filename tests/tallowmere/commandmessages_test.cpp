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

} // namespace
