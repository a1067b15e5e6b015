/*
 * Tests CSV and JSON output from PeriodExport, the command line through PeriodReport::run
 * (--report, --help, --version, --move options aside), and the PeriodChart window. Every test uses
 * a fixture holding three March 2008 days. Retrieved rows feed both the exports and the chart. The
 * report helper captures standard output in `out` and messages in `err`. LimitedDevice is passed
 * as the output device to check failed writes and the size of each write. Exit codes are 0 on
 * success, 2 for refused arguments and 1 for a failed read or write.
 */
#include "fileledger.h"
#include "monthtables.h"
#include "pastretrieval.h"
#include "periodchart.h"
#include "periodexport.h"
#include "periodreport.h"
#include "testenvironment.h"
#include "workconnection.h"
#include "workerror.h"

#include <QApplication>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QPrinter>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every row the fixture stores goes into the March table, whatever its date, so a February date
// stored through it lies in March's table.
const QString Table = QStringLiteral("3月数据");

// A small March 2008 in the work database: three stored days, one of them with a date text a spreadsheet must
// see quoted.
class PeriodOutputTest : public ::testing::Test {
protected:
    // Stores the 2nd, 3rd and 10th of March 2008; every other day of the month has no row.
    void SetUp() override {
        env.installEmptyWorkDb();
        store(QStringLiteral("2008-3-2"), {5, 2, 3, 4, 1, 0});
        store(QStringLiteral("2008-3-3"), {1, 1, 1, 1, 1, 1});
        store(QStringLiteral("2008-3-10"), {0, 3, 0, 2, 0, 7});
    }
    // The six values fill the count columns in column order.
    void store(const QString& date, std::array<std::int32_t, DayColumnCount> values) {
        DayCounts counts;
        counts.values = values;
        monthtables::addRow(env.dir.path(), Table, date, counts);
    }
    RetrievalRows retrieve(QDate first, QDate last, bool sweeper) {
        // A retrieval error fails the test here, so callers receive only the rows of a run that
        // completed.
        const RetrievalResult result = PastRetrieval(ledger).run(first, last, sweeper);
        EXPECT_EQ(result.error, 0);
        return result.rows;
    }
    // Runs the command line with `arguments` after the program's name, over the data folder `folder` (the
    // environment's by default).
    int report(const QStringList& arguments, const QString& folder = {}) {
        // `err` is cleared and `out` replaced on each call, so checks see only the latest run.
        err.clear();
        QByteArray bytes;
        QBuffer outDevice(&bytes);
        outDevice.open(QIODevice::WriteOnly);
        QTextStream errStream(&err);
        // An empty folder means the environment's own data folder.
        const int code = PeriodReport::run(QStringList{QStringLiteral("tallowmere")} + arguments,
                                           folder.isEmpty() ? env.dir.path() : folder, outDevice, errStream);
        errStream.flush();
        out = QString::fromUtf8(bytes);
        return code;
    }

    TestEnvironment env;
    FileLedger ledger{env.dir.path(), ThisComputer};
    QString out;
    QString err;
};

// Begins the bytes of the two-argument PeriodExport::csv; the --report output and the call with
// false as third argument start without it.
const QByteArray Bom = "\xEF\xBB\xBF";
// The header line both CSV forms share: the date, six count columns and the total, ended by CRLF.
const QByteArray HeaderLine =
    QStringLiteral("统计日期,回答问题,检举数量,转移数量,删除问题,推荐数量,加精数量,本次总量\r\n").toUtf8();

TEST_F(PeriodOutputTest, CsvHoldsTheListedRowsAndTotalsInBothModes) {
    // From the 1st to the 3rd: the 1st has no row and shows ×, answers total 5+1=6 and the grand
    // total is 8+4=12.
    const QByteArray normal = PeriodExport::csv(listHeaders(), retrieve({2008, 3, 1}, {2008, 3, 3}, false));
    EXPECT_EQ(normal, Bom + HeaderLine +
                          QStringLiteral("2008-3-1,×,×,×,×,×,×,×\r\n"
                                         "2008-3-2,5,2,3,4,1,0,8\r\n"
                                         "2008-3-3,1,1,1,1,1,1,4\r\n"
                                         "数量总计,6,3,4,5,2,1,12\r\n")
                              .toUtf8());

    // In sweeper mode the 3rd totals 1+1+1=3 and the period 11+3=14, and uncounted columns are ×
    // in the totals row too.
    const QByteArray sweeper = PeriodExport::csv(listHeaders(), retrieve({2008, 3, 2}, {2008, 3, 3}, true));
    EXPECT_EQ(sweeper, Bom + HeaderLine +
                           QStringLiteral("2008-3-2,5,2,×,4,×,×,11\r\n"
                                          "2008-3-3,1,1,×,1,×,×,3\r\n"
                                          "数量总计,6,3,×,5,×,×,14\r\n")
                               .toUtf8());
}

TEST_F(PeriodOutputTest, CsvQuotesWhatWouldBreakAField) {
    // Headers are the only free text a list row can carry besides numbers and dates.
    const QStringList headers{QStringLiteral("a,b"),   QStringLiteral("say \"hi\""), QStringLiteral("two\r\nlines"),
                              QStringLiteral("plain"), QStringLiteral(" blank "),    QStringLiteral("x"),
                              QStringLiteral("y"),     QStringLiteral("z")};
    // No rows and false as the third argument: only the header line comes out, with no Bom before
    // it.
    const QByteArray bytes = PeriodExport::csv(headers, RetrievalRows(), false);
    // Fields holding a comma, a quote or CRLF are quoted, with inner quotes doubled; surrounding
    // blanks are left as they are, unquoted.
    EXPECT_EQ(bytes, QByteArray("\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",plain, blank ,x,y,z\r\n"));
}

TEST_F(PeriodOutputTest, JsonGivesNullForWhatTheModeDoesNotCount) {
    const QJsonObject doc =
        QJsonDocument::fromJson(
            PeriodExport::json(listHeaders(), retrieve({2008, 3, 1}, {2008, 3, 2}, true), {2008, 3, 1}, {2008, 3, 2}))
            .object();
    // `from` is written in ISO form with zero padding, while each day's date keeps the list's
    // text, 2008-3-2.
    EXPECT_EQ(doc[QStringLiteral("from")].toString(), QStringLiteral("2008-03-01"));
    EXPECT_TRUE(doc[QStringLiteral("sweeper")].toBool());
    const QJsonArray days = doc[QStringLiteral("days")].toArray();
    ASSERT_EQ(days.size(), 2);
    // A day without a row gives null in its count fields, as do columns the mode does not count,
    // even on a stored day.
    EXPECT_TRUE(days[0].toObject()[QStringLiteral("回答问题")].isNull());
    EXPECT_EQ(days[1].toObject()[QStringLiteral("date")].toString(), QStringLiteral("2008-3-2"));
    EXPECT_EQ(days[1].toObject()[QStringLiteral("回答问题")].toInt(), 5);
    EXPECT_TRUE(days[1].toObject()[QStringLiteral("转移数量")].isNull());
    const QJsonObject totals = doc[QStringLiteral("totals")].toObject();
    EXPECT_EQ(totals[QStringLiteral("删除问题")].toInt(), 4);
    // The sweeper total of the 2nd alone: 5+2+4=11.
    EXPECT_EQ(totals[QStringLiteral("本次总量")].toInt(), 11);
    EXPECT_TRUE(totals[QStringLiteral("推荐数量")].isNull());
}

TEST_F(PeriodOutputTest, ReportPrintsTheRowsWithoutByteOrderMark) {
    // A zero-padded date argument is accepted, and the printed CSV starts straight with the header
    // line.
    ASSERT_EQ(report({QStringLiteral("--report"), QStringLiteral("2008-03-02"), QStringLiteral("2008-3-3")}), 0)
        << err.toStdString();
    EXPECT_EQ(out, QString::fromUtf8(HeaderLine) + QStringLiteral("2008-3-2,5,2,3,4,1,0,8\r\n"
                                                                  "2008-3-3,1,1,1,1,1,1,4\r\n"
                                                                  "数量总计,6,3,4,5,2,1,12\r\n"));
    EXPECT_TRUE(err.isEmpty());

    const QString file = env.path(QStringLiteral("out.json"));
    // With --output the JSON goes to the file and nothing is printed; the 10th's sweeper total is
    // 0+3+2=5.
    ASSERT_EQ(report({QStringLiteral("--report"), QStringLiteral("--sweeper"), QStringLiteral("--format"),
                      QStringLiteral("json"), QStringLiteral("--output"), file, QStringLiteral("2008-3-10"),
                      QStringLiteral("2008-3-10")}),
              0);
    EXPECT_TRUE(out.isEmpty());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(written.readAll()).object();
    EXPECT_EQ(doc[QStringLiteral("totals")].toObject()[QStringLiteral("本次总量")].toInt(), 5);
}

TEST_F(PeriodOutputTest, ReportRefusesWhatItCannotDo) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        // Expected exit code: 2 for arguments that are refused, 1 for output that cannot be
        // written.
        int code;
        const char* message;
    };
    const QString missingFolder = env.path(QStringLiteral("no/such/folder/out.csv"));
    const std::vector<Case> cases = {
        {"bad day", {"--report", "2008-02-30", "2008-3-3"}, 2, "日期错误：2008-02-30"},
        {"words", {"--report", "yesterday", "2008-3-3"}, 2, "日期错误：yesterday"},
        {"range backwards", {"--report", "2008-3-5", "2008-3-1"}, 2, "第一天 2008-3-5 晚于最后一天 2008-3-1"},
        {"one day only", {"--report", "2008-3-5"}, 2, "需要两个日期"},
        {"no report", {"2008-3-1", "2008-3-5"}, 2, "缺少 --report"},
        {"format", {"--report", "--format", "xml", "2008-3-1", "2008-3-5"}, 2, "不认识的输出格式：xml"},
        {"unknown option", {"--report", "--colour", "2008-3-1", "2008-3-5"}, 2, "colour"},
        {"unwritable output", {"--report", "--output", "@missing@", "2008-3-1", "2008-3-5"}, 1, "无法写入文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments;
        for (const char* a : c.arguments)
            arguments << (QByteArray(a) == "@missing@" ? missingFolder : QString::fromUtf8(a));
        EXPECT_EQ(report(arguments), c.code);
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.message))) << err.toStdString();
        // No case prints anything, not even the header line.
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

// A device that takes `room` bytes and refuses the rest, and notes the largest single write it was given.
class LimitedDevice : public QIODevice {
public:
    // Opens itself for writing, so it can be passed straight to PeriodReport::run.
    explicit LimitedDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    qint64 largestWrite = 0;
    qint64 taken = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override {
        // Recorded before the room check, so a refused write still counts toward largestWrite.
        largestWrite = std::max(largestWrite, length);
        // A write that would go past the room is refused whole: with room 100 and 90 taken, a
        // 20-byte write returns -1 and taken stays 90.
        if (taken + length > m_room) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        taken += length;
        return length;
    }

private:
    qint64 m_room;
};

// A report that cannot be written whole is a failure, whatever stands for standard output.
TEST_F(PeriodOutputTest, ReportFailsWhenItsOutputCannotBeWritten) {
    const QStringList csvReport{QStringLiteral("--report"), QStringLiteral("2008-3-1"), QStringLiteral("2008-3-3")};
    const QStringList jsonReport{QStringLiteral("--report"), QStringLiteral("--format"), QStringLiteral("json"),
                                 QStringLiteral("2008-3-1"), QStringLiteral("2008-3-3")};
    const struct {
        const char* name;
        QStringList arguments;
        // The number of bytes the device accepts before refusing; 0 refuses the very first write.
        qint64 room;
    } cases[] = {
        {"nothing taken", csvReport, 0},
        {"cut after the headers", csvReport, 100},
        {"json cut", jsonReport, 100},
        {"help", {QStringLiteral("--help")}, 10},
        {"version", {QStringLiteral("--version")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LimitedDevice device(c.room);
        QString messages;
        QTextStream errStream(&messages);
        // Every case exits with 1, --help and --version included, and the message carries the
        // device's error string.
        EXPECT_EQ(PeriodReport::run(QStringList{QStringLiteral("tallowmere")} + c.arguments, env.dir.path(), device,
                                    errStream),
                  1);
        errStream.flush();
        EXPECT_TRUE(messages.contains(QStringLiteral("无法写入标准输出：No space left on device")))
            << messages.toStdString();
    }

    // The kernel's own refusal, seen only when the buffer is flushed at the end.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    QString messages;
    QTextStream errStream(&messages);
    EXPECT_EQ(PeriodReport::run(QStringList{QStringLiteral("tallowmere")} + csvReport, env.dir.path(), full, errStream),
              1);
    errStream.flush();
    EXPECT_TRUE(messages.contains(QStringLiteral("无法写入标准输出"))) << messages.toStdString();

    // "-" names standard output, not a file called "-".
    QDir::setCurrent(env.dir.path());
    EXPECT_EQ(report({QStringLiteral("--report"), QStringLiteral("--output"), QStringLiteral("-"),
                      QStringLiteral("2008-3-2"), QStringLiteral("2008-3-2")}),
              0);
    EXPECT_TRUE(out.startsWith(QString::fromUtf8(HeaderLine))) << out.toStdString();
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("-"))));
}

// A long period is written as it is made: no write is larger than a small piece, whatever the period's length.
TEST_F(PeriodOutputTest, ReportOfTwoCenturiesIsWrittenInSmallPieces) {
    for (const QString& format : {QStringLiteral("csv"), QStringLiteral("json")}) {
        SCOPED_TRACE(format.toStdString());
        // The room is far beyond any report, so the device never refuses and only records sizes.
        LimitedDevice device(std::numeric_limits<qint64>::max() / 2);
        QString messages;
        QTextStream errStream(&messages);
        ASSERT_EQ(
            PeriodReport::run({QStringLiteral("tallowmere"), QStringLiteral("--report"), QStringLiteral("--format"),
                               format, QStringLiteral("1900-01-01"), QStringLiteral("2099-12-31")},
                              env.dir.path(), device, errStream),
            0)
            << messages.toStdString();
        // Two centuries of days come to more than 2 MiB in total, yet no single write goes past
        // 128 KiB.
        EXPECT_GT(device.taken, 2 * 1024 * 1024);
        EXPECT_LE(device.largestWrite, 128 * 1024);
    }
    // The pieces make one document.
    const RetrievalResult retrieved = PastRetrieval(ledger).run({1900, 1, 1}, {2099, 12, 31}, false);
    ASSERT_EQ(retrieved.error, 0);
    const QJsonObject doc =
        QJsonDocument::fromJson(PeriodExport::json(listHeaders(), retrieved.rows, {1900, 1, 1}, {2099, 12, 31}))
            .object();
    const QJsonArray days = doc[QStringLiteral("days")].toArray();
    // One entry per day from 1900-01-01 to 2099-12-31, both ends included.
    ASSERT_EQ(days.size(), QDate(1900, 1, 1).daysTo(QDate(2099, 12, 31)) + 1);
    EXPECT_EQ(days[QDate(1900, 1, 1).daysTo(QDate(2008, 3, 2))].toObject()[QStringLiteral("回答问题")].toInt(), 5);
    EXPECT_EQ(doc[QStringLiteral("totals")].toObject()[QStringLiteral("本次总量")].toInteger(), retrieved.grandTotal);
    EXPECT_GT(retrieved.grandTotal, 0);
}

// Last month's report on the 1st of the next: its days are listed wherever they were stored, also in the table of
// the month in which an earlier version was started.
TEST_F(PeriodOutputTest, ReportListsLastMonthWhereverItsDaysLie) {
    // The 28th lies in February's table and the 29th in March's; both are listed, and their
    // deletions total 1+2=3.
    monthtables::addRow(env.dir.path(), QStringLiteral("2月数据"), QStringLiteral("2008-2-28"),
                        DayCounts{{1, 0, 0, 1, 0, 0}});
    monthtables::addRow(env.dir.path(), Table, QStringLiteral("2008-2-29"), DayCounts{{2, 0, 0, 2, 0, 0}});
    EXPECT_EQ(report({QStringLiteral("--report"), QStringLiteral("2008-02-01"), QStringLiteral("2008-02-29")}), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("2008-2-28,1,0,0,1,0,0,1\r\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("2008-2-29,2,0,0,2,0,0,2\r\n"))) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("数量总计,3,0,0,3,0,0,3\r\n"))) << out.toStdString();
}

TEST_F(PeriodOutputTest, ReportSaysWhenTheDatabaseCannotBeRead) {
    // Renaming the moves column makes reading the table fail with number 3265.
    monthtables::renameColumn(env.dir.path(), Table, DayColumn::Moves, QStringLiteral("转移"));
    EXPECT_EQ(report({QStringLiteral("--report"), QStringLiteral("2008-3-1"), QStringLiteral("2008-3-2")}), 1);
    // The same sentence as the window's, with the number and the file.
    EXPECT_TRUE(err.contains(QStringLiteral("栏目不对"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("（错误号：3265）\n文件：") + env.path(QStringLiteral("WorkDB.asa"))))
        << err.toStdString();

    // A work database that is there but cannot be read is no empty one: a file that is no database, and a link
    // (which is never followed, even to nowhere).
    const QString file = env.path(QStringLiteral("WorkDB.asa"));
    // Each case replaces the file with something that cannot be read, then expects exit code 1,
    // its error number and no output.
    const struct {
        const char* name;
        std::function<void()> make;
        std::int32_t number;
    } unreadable[] = {
        {"no database",
         [&] {
             QFile garbage(file);
             ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
             // 4096 bytes of 'x' are not a database file.
             garbage.write(QByteArray(4096, 'x'));
         },
         ErrorNumber::DatabaseDamaged},
        {"link to nowhere", [&] { ASSERT_TRUE(QFile::link(env.path(QStringLiteral("gone.asa")), file)); },
         ErrorNumber::DatabaseIsLink},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.name);
        // The file is removed first so each case starts from nothing, since QFile::link does not
        // overwrite an existing file.
        QFile::remove(file);
        c.make();
        EXPECT_EQ(report({QStringLiteral("--report"), QStringLiteral("2008-3-1"), QStringLiteral("2008-3-2")}), 1);
        EXPECT_TRUE(err.contains(QStringLiteral("（错误号：%1）").arg(c.number))) << err.toStdString();
        EXPECT_TRUE(out.isEmpty());
    }
}

// A user who never opened the window has no data folder yet, or no work database in it: the report is that of a
// period in which nothing was stored, in either format, and it makes neither.
TEST_F(PeriodOutputTest, ReportBeforeTheFirstStartIsAnEmptyPeriodAndMakesNothing) {
    const QTemporaryDir home;
    // This folder is never made, which is part of why home must stay empty at the end.
    const QString missingFolder = home.filePath(QStringLiteral("vardune"));
    // Settings written by hand that name no server: the ledger is the file, which is not there either.
    const QTemporaryDir settingsOnly;
    QFile settings(settingsOnly.filePath(QStringLiteral("qdsetup.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The settings hold only SS under [setup] and no WorkDbServer, so reports read the file
    // ledger.
    settings.write("[setup]\r\nSS=否\r\n");
    settings.close();
    for (const QString& format : {QStringLiteral("csv"), QStringLiteral("json")}) {
        SCOPED_TRACE(format.toStdString());
        const QStringList arguments{QStringLiteral("--report"), QStringLiteral("--format"), format,
                                    QStringLiteral("2008-4-1"), QStringLiteral("2008-4-3")};
        // April holds nothing in the environment's database.
        ASSERT_EQ(report(arguments), 0) << err.toStdString();
        // April holds nothing in the environment's database, so this output is the empty period's;
        // every other folder must give the same text.
        const QString empty = out;
        EXPECT_TRUE(empty.contains(format == QLatin1String("csv") ? QStringLiteral("数量总计,0,0,0,0,0,0,0")
                                                                  : QStringLiteral("\"本次总量\":0")))
            << empty.toStdString();
        for (const QString& folder : {missingFolder, home.path(), settingsOnly.path()}) {
            SCOPED_TRACE(folder.toStdString());
            // A missing folder, a folder with no database and a folder with only settings all
            // report the empty period without any message.
            EXPECT_EQ(report(arguments, folder), 0);
            EXPECT_EQ(out, empty);
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
    }
    // No work database is created next to the settings.
    EXPECT_FALSE(QFile::exists(workDbPath(settingsOnly.path())));
    // home holds nothing, so missingFolder was never made either.
    EXPECT_TRUE(QDir(home.path()).isEmpty()) << QDir(home.path())
                                                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                                    .join(QLatin1Char(' '))
                                                    .toStdString();
}

TEST_F(PeriodOutputTest, HelpAndVersionGoToStandardOutput) {
    EXPECT_EQ(report({QStringLiteral("--help")}), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("--report"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("--sweeper")));
    EXPECT_EQ(report({QStringLiteral("--version")}), 0);
    EXPECT_TRUE(out.startsWith(QStringLiteral("tallowmere "))) << out.toStdString();
    // wanted is true for a list that contains --report and false for the program name alone.
    EXPECT_TRUE(PeriodReport::wanted({QStringLiteral("tallowmere"), QStringLiteral("--report")}));
    EXPECT_FALSE(PeriodReport::wanted({QStringLiteral("tallowmere")}));
}

TEST_F(PeriodOutputTest, ChartGroupsFollowTheRows) {
    struct Case {
        const char* name;
        QDate first;
        QDate last;
        bool sweeper;
        PeriodChart::Grouping grouping;
        std::vector<const char*> groups;
        std::vector<std::vector<std::int64_t>> values;
    };
    using G = PeriodChart::Grouping;
    // values holds one vector per series, with one entry per group, and a day without a row adds
    // 0. By weeks, answers are 0+5 in week 9, 1 in week 10 and 0 in week 11. By months only March
    // has counts, e.g. answers 5+1+0=6.
    const std::vector<Case> cases = {
        {"days, normal",
         {2008, 3, 1},
         {2008, 3, 3},
         false,
         G::Day,
         {"3-1", "3-2", "3-3"},
         {{0, 5, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 1, 1}, {0, 0, 1}}},
        {"days, sweeper", {2008, 3, 2}, {2008, 3, 3}, true, G::Day, {"3-2", "3-3"}, {{5, 1}, {2, 1}, {4, 1}}},
        // 2008-3-2 is a Sunday: it closes the first ISO week; 3-3 and 3-10 open the next two.
        {"weeks",
         {2008, 3, 1},
         {2008, 3, 12},
         false,
         G::Week,
         {"2008年第9周", "2008年第10周", "2008年第11周"},
         {{5, 1, 0}, {2, 1, 3}, {3, 1, 0}, {4, 1, 2}, {1, 1, 0}, {0, 1, 7}}},
        {"months",
         {2007, 12, 30},
         {2008, 4, 2},
         false,
         G::Month,
         {"2007年12月", "2008年1月", "2008年2月", "2008年3月", "2008年4月"},
         {{0, 0, 0, 6, 0}, {0, 0, 0, 6, 0}, {0, 0, 0, 4, 0}, {0, 0, 0, 7, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 8, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RetrievalRows rows = retrieve(c.first, c.last, c.sweeper);
        QStringList groups;
        for (const char* g : c.groups)
            groups << QString::fromUtf8(g);
        EXPECT_EQ(PeriodChart::groups(rows, c.grouping), groups);
        const std::vector<PeriodChart::Series> series = PeriodChart::series(rows, c.grouping);
        ASSERT_EQ(series.size(), c.values.size());
        for (std::size_t s = 0; s < series.size(); ++s) {
            EXPECT_EQ(series[s].values, c.values[s]) << series[s].column.toStdString();
            std::int64_t sum = 0;
            for (const std::int64_t v : c.values[s])
                sum += v;
            // Each series' sum is the total of its group values.
            EXPECT_EQ(series[s].sum, sum);
        }
    }
    // The grouping follows the period's length in days: 31 stays with days, 366 goes to weeks,
    // 3653 to months.
    EXPECT_EQ(PeriodChart::groupingFor(31), G::Day);
    EXPECT_EQ(PeriodChart::groupingFor(366), G::Week);
    EXPECT_EQ(PeriodChart::groupingFor(3653), G::Month);
}

TEST_F(PeriodOutputTest, ChartShowsTheCountColumnsTheListShows) {
    const struct {
        bool sweeper;
        QStringList columns;
    } cases[] = {
        {false,
         {QStringLiteral("回答问题"), QStringLiteral("检举数量"), QStringLiteral("转移数量"),
          QStringLiteral("删除问题"), QStringLiteral("推荐数量"), QStringLiteral("加精数量")}},
        {true, {QStringLiteral("回答问题"), QStringLiteral("检举数量"), QStringLiteral("删除问题")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sweeper ? "sweeper" : "normal");
        QStringList columns;
        // In sweeper mode only answers, reports and deletions are charted, the same columns the
        // list counts.
        for (const PeriodChart::Series& s :
             PeriodChart::series(retrieve({2008, 3, 1}, {2008, 3, 3}, c.sweeper), PeriodChart::Grouping::Day))
            columns << s.column;
        EXPECT_EQ(columns, c.columns) << columns.join(QLatin1Char(' ')).toStdString();
    }
}

// At the chart's default size every group label drawn is drawn whole, and enough of them are drawn to find a day.
TEST_F(PeriodOutputTest, ChartDrawsItsGroupLabelsWhole) {
    const struct {
        const char* name;
        QDate first;
        QDate last;
        bool sweeper;
        PeriodChart::Style style;
        qsizetype fewestLabels;
    } cases[] = {
        {"a month of days", {2008, 3, 1}, {2008, 3, 31}, false, PeriodChart::Style::StackedBars, 10},
        {"a month of days, sweeper", {2008, 12, 1}, {2008, 12, 31}, true, PeriodChart::Style::StackedBars, 10},
        {"a month of days as lines", {2008, 12, 1}, {2008, 12, 31}, false, PeriodChart::Style::Lines, 10},
        {"two months of days", {2008, 11, 1}, {2008, 12, 31}, false, PeriodChart::Style::StackedBars, 8},
        {"a year of weeks", {2008, 1, 1}, {2008, 12, 31}, false, PeriodChart::Style::StackedBars, 8},
        {"a few weeks", {2008, 3, 1}, {2008, 3, 12}, false, PeriodChart::Style::StackedBars, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RetrievalRows rows = retrieve(c.first, c.last, c.sweeper);
        // The window picks its own grouping, which is read back below to find the group labels
        // expected.
        PeriodChart window(rows, env.dialogs);
        window.setStyle(c.style);
        window.show();
        // Lets the shown chart lay out its labels before the scene is read.
        QApplication::processEvents();
        QStringList drawn;
        for (const QGraphicsItem* item : window.chart()->scene()->items()) {
            // Only visible text items count as drawn labels.
            const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
            if (text && text->isVisible())
                drawn << text->toPlainText();
        }
        for (const QString& text : std::as_const(drawn))
            EXPECT_FALSE(text.endsWith(QStringLiteral("..."))) << text.toStdString();
        const QStringList groups = PeriodChart::groups(rows, window.grouping());
        qsizetype labelled = 0;
        for (const QString& group : groups)
            labelled += drawn.contains(group) ? 1 : 0;
        // The first group must be labelled, and at least fewestLabels groups in all.
        EXPECT_TRUE(drawn.contains(groups.first())) << drawn.join(QLatin1Char(' ')).toStdString();
        EXPECT_GE(labelled, c.fewestLabels) << drawn.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(PeriodOutputTest, ChartWindowDrawsTheSeriesWithTotalsInTheLegend) {
    // Ten days, the 1st to the 10th, drawn by default as a single stacked bar series.
    PeriodChart window(retrieve({2008, 3, 1}, {2008, 3, 10}, false), env.dialogs);
    window.show();
    const auto bars = window.chart()->series();
    ASSERT_EQ(bars.size(), 1);
    const auto* stack = qobject_cast<QStackedBarSeries*>(bars.first());
    ASSERT_NE(stack, nullptr);
    QStringList labels;
    for (const QBarSet* set : stack->barSets())
        labels << set->label();
    // Legend totals are column sums over the three stored days, e.g. featured 0+1+7=8.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("回答问题（合计 6）"), QStringLiteral("检举数量（合计 6）"),
                                   QStringLiteral("转移数量（合计 4）"), QStringLiteral("删除问题（合计 7）"),
                                   QStringLiteral("推荐数量（合计 2）"), QStringLiteral("加精数量（合计 8）")}));
    // Set 5 is featured and index 9 is the 10th, which holds 7.
    EXPECT_EQ(stack->barSets().at(5)->at(9), 7.0);

    window.setStyle(PeriodChart::Style::Lines);
    const auto lines = window.chart()->series();
    // In lines style each count column is its own series.
    ASSERT_EQ(lines.size(), 6);
    const auto* featured = qobject_cast<QLineSeries*>(lines.at(5));
    ASSERT_NE(featured, nullptr);
    EXPECT_EQ(featured->count(), 10);
    // x is the day's index counted from the 1st, y is its count.
    EXPECT_EQ(featured->at(9), QPointF(9, 7));

    const QString png = env.path(QStringLiteral("chart.png"));
    // The next save dialog answers with this path.
    env.dialogs.saveAsNext(png);
    window.findChild<QPushButton*>(QStringLiteral("save"))->click();
    EXPECT_FALSE(QImage(png).isNull());
    // The offered file name carries the first and last listed dates.
    EXPECT_TRUE(env.dialogs.offered().at(0).endsWith(QStringLiteral("工作量图表-2008-3-1-2008-3-10.png")));
}

TEST_F(PeriodOutputTest, ChartPrintsToThePrinterChosen) {
    const QString pdf = env.path(QStringLiteral("chart.pdf"));
    int asked = 0;
    // The print callback sends PDF output to the file and returns true only on its first call.
    PeriodChart window(retrieve({2008, 3, 1}, {2008, 3, 10}, false), env.dialogs, [&](QPrinter& printer, QWidget*) {
        ++asked;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return asked == 1;
    });
    window.show();
    auto* print = window.findChild<QPushButton*>(QStringLiteral("print"));
    print->click();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A PDF file starts with "%PDF-".
    EXPECT_TRUE(file.read(5) == "%PDF-");
    EXPECT_GT(file.size(), 1000);
    file.close();
    // Called off: nothing printed.
    QFile::remove(pdf);
    // The callback's second call returns false, so printing is called off and no file appears.
    print->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(QFile::exists(pdf));
}

} // namespace
