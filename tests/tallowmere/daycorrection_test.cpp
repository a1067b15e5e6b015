/*
 * Drives the tallowmere command line in process through PeriodReport::run and checks the --set-day
 * correction of one day's counts. Each test builds a fresh data folder with an empty work database
 * and the 2008-3-2 row holding Stored. It then runs a command line and compares the exit code and
 * the captured standard output and error. Afterwards it reads the day back through FileLedger to
 * see what was written or left alone.
 */
#include "fileledger.h"
#include "monthtables.h"
#include "periodreport.h"
#include "testenvironment.h"
#include "workconnection.h"

#include <QBuffer>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString March = QStringLiteral("3月数据");
// Every successful --set-day output starts with this header line, so the cases list only the row
// printed after it.
const QString HeaderLine =
    QStringLiteral("统计日期,回答问题,检举数量,转移数量,删除问题,推荐数量,加精数量,本次总量\r\n");
// Counts in column order answers, reports, moves, deletes, recommends, featured; failing cases
// expect the day to still hold exactly these.
const DayCounts Stored{{5, 2, 3, 4, 1, 0}};

struct Outcome {
    int code = 0;
    QString out;
    QString err;
};

// `tallowmere` with `arguments` over the data folder `folder`.
Outcome tallowmere(const QStringList& arguments, const QString& folder) {
    // Standard output is gathered as bytes and decoded as UTF-8, while standard error is written
    // straight into a QString.
    Outcome run;
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QTextStream err(&run.err);
    // The program name is put in front as the first argument, so `arguments` holds only the
    // options.
    run.code = PeriodReport::run(QStringList{QStringLiteral("tallowmere")} + arguments, folder, out, err);
    // Flushing before returning moves any text still buffered in the stream into run.err.
    err.flush();
    run.out = QString::fromUtf8(bytes);
    return run;
}

// Converts as UTF-8 so column names given in Chinese, such as 删除问题, reach the parser intact.
QStringList texts(const std::vector<const char*>& arguments) {
    QStringList list;
    for (const char* a : arguments)
        list << QString::fromUtf8(a);
    return list;
}

// --set-day over a work database that holds 2008-3-2: what each command line prints or says, and what the day holds
// afterwards.
TEST(SetDayCommand, SetsTheNamedCountsOrRefusesTheCommandLine) {
    // Exit code 0 means the day was written; 2 means the command line was refused, with nothing
    // printed to standard output and the day left unchanged.
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        int code;
        // What standard output holds after the headers on success; else a piece of the message.
        const char* said;
        QDate day;
        std::optional<DayCounts> after;
    } cases[] = {
        {"list's names and short names",
         {"--set-day", "2008-03-02", "answers=7", "删除问题=0", "Featured=012"},
         0,
         "2008-3-2,7,2,3,0,1,12,16\r\n",
         {2008, 3, 2},
         DayCounts{{7, 2, 3, 0, 1, 12}}},
        {"sweeper mode's row",
         {"--set-day", "--sweeper", "2008-3-2", "reports=9"},
         0,
         "2008-3-2,5,9,×,4,×,×,18\r\n",
         {2008, 3, 2},
         DayCounts{{5, 9, 3, 4, 1, 0}}},
        {"a day without a row",
         {"--set-day", "2008-3-5", "moves=2147483647"},
         0,
         "2008-3-5,0,0,2147483647,0,0,0,2147483647\r\n",
         {2008, 3, 5},
         DayCounts{{0, 0, 2147483647, 0, 0, 0}}},
        {"negative", {"--set-day", "2008-3-2", "answers=-1"}, 2, "数量错误：answers=-1", {2008, 3, 2}, Stored},
        {"not a number", {"--set-day", "2008-3-2", "answers=ten"}, 2, "数量错误：answers=ten", {2008, 3, 2}, Stored},
        {"no number", {"--set-day", "2008-3-2", "answers="}, 2, "数量错误", {2008, 3, 2}, Stored},
        {"too large", {"--set-day", "2008-3-2", "deletes=2147483648"}, 2, "数量错误", {2008, 3, 2}, Stored},
        {"unknown column", {"--set-day", "2008-3-2", "likes=3"}, 2, "不认识的栏目：likes", {2008, 3, 2}, Stored},
        {"no equals sign", {"--set-day", "2008-3-2", "answers"}, 2, "写法错误：answers", {2008, 3, 2}, Stored},
        {"column twice", {"--set-day", "2008-3-2", "answers=1", "回答问题=2"}, 2, "栏目重复", {2008, 3, 2}, Stored},
        {"bad date", {"--set-day", "2008-2-30", "answers=1"}, 2, "日期错误：2008-2-30", {2008, 3, 2}, Stored},
        {"date only", {"--set-day", "2008-3-2"}, 2, "至少一项", {2008, 3, 2}, Stored},
        {"with a report", {"--set-day", "--report", "2008-3-2", "answers=1"}, 2, "不能一起使用", {2008, 3, 2}, Stored},
        {"with a format",
         {"--set-day", "--format", "json", "2008-3-2", "answers=1"},
         2,
         "--format",
         {2008, 3, 2},
         Stored},
    };
    // In the sweeper case the row prints × for moves, recommends and featured, yet `after` shows
    // their stored 3, 1 and 0 are kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and database, so a write made by one case cannot change
        // what the next case reads.
        TestEnvironment env;
        env.installEmptyWorkDb();
        monthtables::addRow(env.dir.path(), March, QStringLiteral("2008-3-2"), Stored);
        const Outcome run = tallowmere(texts(c.arguments), env.dir.path());
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        if (c.code == 0) {
            EXPECT_EQ(run.out, HeaderLine + QString::fromUtf8(c.said));
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_TRUE(run.out.isEmpty());
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.said))) << run.err.toStdString();
        }
        // The 2008-3-5 case expects a row that did not exist before to be created, with every
        // unnamed count set to 0.
        const std::optional<DayRow> row = FileLedger(env.dir.path(), ThisComputer).readDay(c.day);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->counts, *c.after);
    }
}

// Exit code 1 is for refusals that come after the command line was accepted: an empty stored
// count, or a missing work database.
TEST(SetDayCommand, SaysWhyTheLedgerRefused) {
    TestEnvironment env;
    env.installEmptyWorkDb();
    monthtables::addRow(env.dir.path(), March, QStringLiteral("2008-3-2"), Stored);
    // Empties the stored reports value of the day, which makes a correction that leaves reports
    // unnamed get refused.
    monthtables::emptyValue(env.dir.path(), March, QStringLiteral("2008-3-2"), DayColumn::Reports);

    // A count that keeps its value must have one; naming it too sets it.
    Outcome run = tallowmere(texts({"--set-day", "2008-3-2", "answers=1"}), env.dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("数据库中这一天有空的数量，本日数据没有更改！")))
        << run.err.toStdString();
    run = tallowmere(texts({"--set-day", "2008-3-2", "answers=1", "reports=0"}), env.dir.path());
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // Naming reports fills the empty value, and the counts not named keep their stored 3, 4, 1 and
    // 0.
    EXPECT_EQ(FileLedger(env.dir.path(), ThisComputer).readDay({2008, 3, 2})->counts, (DayCounts{{1, 0, 3, 4, 1, 0}}));

    // No work database: the usual sentence, and none is made.
    QFile::remove(workDbPath(env.dir.path()));
    run = tallowmere(texts({"--set-day", "2008-3-2", "answers=1"}), env.dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, QStringLiteral("tallowmere: 没有找到程序目录的下数据库文件，本日数据没有更改！\n文件：") +
                           workDbPath(env.dir.path()) + QStringLiteral("\n"));
    EXPECT_TRUE(run.out.isEmpty());
    // The refusal must not create an empty database file as a side effect.
    EXPECT_FALSE(QFile::exists(workDbPath(env.dir.path())));
}

TEST(SetDayCommand, HelpNamesTheColumnsItTakes) {
    // wanted() has to recognise --set-day, or the command line would never be routed to this
    // report code.
    EXPECT_TRUE(PeriodReport::wanted({QStringLiteral("tallowmere"), QStringLiteral("--set-day")}));
    // Help needs no data folder, so an empty path is passed.
    const Outcome help = tallowmere({QStringLiteral("--help")}, QString());
    EXPECT_EQ(help.code, 0);
    for (const char* name : {"--set-day", "answers", "reports", "moves", "deletes", "recommends", "featured"})
        EXPECT_TRUE(help.out.contains(QString::fromLatin1(name))) << name;
}

} // namespace
