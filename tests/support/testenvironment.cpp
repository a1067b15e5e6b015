/*
 * Two helpers for tests: one runs SQL on a SQLite file and fails the test on any error, the other
 * turns a thrown WorkError into its number.
 */
#include "testenvironment.h"

#include "workerror.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

void execSql(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // The message is copied before sqlite3_free releases it, and the database is closed before the
    // assertion can return.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

void TestEnvironment::installEmptyWorkDb() const
{
    execSql(path(QStringLiteral("WorkDB.asa")), QStringLiteral("PRAGMA user_version=1"));
}

int errorOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const WorkError& e) {
        return e.number();
    }
    return 0;
}
