#include "testenvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

void execSql(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

void TestEnvironment::installEmptyWorkDb() const
{
    execSql(path(QStringLiteral("WorkDB.asa")), QStringLiteral("PRAGMA user_version=1"));
}

void TestEnvironment::createMonthTable(const QString& table) const
{
    execSql(path(QStringLiteral("WorkDB.asa")),
            QStringLiteral("CREATE TABLE [") + table +
                QStringLiteral("] ([统计日期] char(20), [回答问题] int default 0, [检举数量] int default 0, "
                               "[转移数量] int default 0, [删除问题] int default 0, [推荐数量] int default 0, "
                               "[加精数量] int default 0)"));
}
