// The command line on a server: `--report` reads and makes nothing, and says why it cannot read a schema that is not
// the login's own; `--report --team` gives the lead every administrator's period and names the schemas it may not
// read.
#include "ledger.h"
#include "periodreport.h"
#include "serverledger.h"
#include "servertest.h"
#include "settingsfile.h"
#include "teamreport.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QDate Fifth(2008, 3, 5);
const QDate Sixth(2008, 3, 6);

// Name, process id and a per-process counter keep role and schema names apart between calls and
// between test processes sharing one server.
QString unique(const char* name) {
    static int made = 0;
    return QStringLiteral("cli_%1_%2_%3").arg(QString::fromLatin1(name)).arg(::getpid()).arg(++made);
}

struct CommandRun {
    int code = 0;
    QString out;
    QString err;
};

class ServerReportTest : public ServerTest {
protected:
    // Creates a login with optional extra options and returns its generated name, which each test
    // also uses as that login's schema.
    QString role(const char* name, const QString& options = QString()) const {
        const QString made = unique(name);
        EXPECT_TRUE(server->addLogin(made, options));
        EXPECT_EQ(server->exec(QStringLiteral("GRANT CREATE ON DATABASE postgres TO \"%1\"").arg(made)), QString());
        return made;
    }
    // A data folder whose settings name the server, logging in as `login`, and `schema`.
    QString folderOf(const QString& login, const QString& schema) {
        // Each TestEnvironment is kept in `folders`, so its directory lives as long as the
        // fixture, beyond this call.
        folders.push_back(std::make_unique<TestEnvironment>());
        SettingsFile settings;
        settings.setPath(folders.back()->path(QStringLiteral("qdsetup.ini")));
        EXPECT_TRUE(
            settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), server->connectionAs(login)));
        EXPECT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema));
        return folders.back()->dir.path();
    }
    // Runs the command in-process, with the program name prepended as the first argument,
    // capturing standard output as UTF-8 bytes and errors as text.
    static CommandRun run(const QString& folder, const QStringList& arguments) {
        CommandRun result;
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        QTextStream err(&result.err);
        result.code = PeriodReport::run(QStringList{QStringLiteral("tallowmere")} + arguments, folder, out, err);
        // The QTextStream buffers, so it is flushed before result.err is read by the caller.
        err.flush();
        result.out = QString::fromUtf8(bytes);
        return result;
    }
    bool schemaExists(const QString& schema) const {
        return !server->values(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = '%1'").arg(schema)).isEmpty();
    }
    // The output's lines that begin with one of the schemas.
    static QStringList linesOf(const QString& out, const QStringList& schemas) {
        QStringList lines;
        // Only lines starting with the schema and a comma count, so rows for other schemas left on
        // a shared server, or longer names with the same start, are skipped.
        for (const QString& line : out.split(QStringLiteral("\r\n"))) {
            for (const QString& schema : schemas) {
                if (line.startsWith(schema + QLatin1Char(',')))
                    lines << line;
            }
        }
        return lines;
    }

    std::vector<std::unique_ptr<TestEnvironment>> folders;
};

// A report only reads: a schema that is not there yet reads as a period in which nothing was stored, and is not made.
// One that another role made first is refused with its owner named, not taken for a missing month.
TEST_F(ServerReportTest, AReportMakesNothingAndSaysWhoseSchemaItRefuses) {
    // role() gives the login CREATE on the database, which in PostgreSQL lets it make schemas, so
    // a report run by li could create its own schema; the checks below expect that it does not.
    const QString li = role("li");
    // li logs in with a schema of its own name, which does not exist yet.
    const QString folder = folderOf(li, li);
    const CommandRun empty =
        run(folder, {QStringLiteral("--report"), QStringLiteral("2008-3-5"), QStringLiteral("2008-3-6")});
    EXPECT_EQ(empty.code, 0) << empty.err.toStdString();
    // The period reads as empty, so the 5 March row holds a × in every column instead of failing,
    // and nothing is written.
    EXPECT_TRUE(empty.out.contains(QStringLiteral("2008-3-5,×,×,×,×,×,×,×"))) << empty.out.toStdString();
    EXPECT_FALSE(schemaExists(li));
    const CommandRun team = run(folder, {QStringLiteral("--report"), QStringLiteral("2008-3-5"),
                                         QStringLiteral("2008-3-6"), QStringLiteral("--team")});
    EXPECT_EQ(team.code, 0) << team.err.toStdString();
    // --team on an empty server must not create the login's schema either.
    EXPECT_FALSE(schemaExists(li));

    const QString wang = role("wang");
    // wang writes into a schema named li, so wang now owns that schema and li's own report has to
    // be refused rather than read.
    ServerLedger(server->connectionAs(wang), li, ThisComputer).changeDay(Fifth, [](const DayState&) {
        return DayChange().add(DayColumn::Reports, 20);
    });
    const CommandRun refused =
        run(folder, {QStringLiteral("--report"), QStringLiteral("2008-3-5"), QStringLiteral("2008-3-6")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    // The refusal names both the schema and its owning role; the check below ensures it is not
    // reported as an empty month.
    EXPECT_TRUE(refused.err.contains(QStringLiteral("方案[%1]属于角色[%2]").arg(li, wang)))
        << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains(QStringLiteral("没有找到本月的统计数据")));
}

// The lead's view: each administrator's sums of the period, or each day, for every schema it may read; a schema it
// may not read is named on the error output and in the JSON, and the rest is still given.
TEST_F(ServerReportTest, TheTeamReportGivesEveryReadableAdministratorAndNamesTheOthers) {
    const QString li = role("li");
    const QString wang = role("wang");
    ServerLedger liLedger(server->connectionAs(li), li, ThisComputer);
    liLedger.changeDay(Fifth,
                       [](const DayState&) { return DayChange().add(DayColumn::Answers, 3).add(DayColumn::Moves, 2); });
    liLedger.changeDay(Sixth, [](const DayState&) { return DayChange().add(DayColumn::Deletes, 5); });
    // Outside the period.
    liLedger.changeDay(QDate(2008, 4, 1), [](const DayState&) { return DayChange().add(DayColumn::Answers, 100); });
    ServerLedger(server->connectionAs(wang), wang, ThisComputer).changeDay(Sixth, [](const DayState&) {
        return DayChange().add(DayColumn::Recommends, 7).add(DayColumn::Featured, 1);
    });

    // pg_read_all_data is PostgreSQL's predefined role for reading every table, so the lead may
    // read both schemas.
    const QString lead = role("lead", QStringLiteral("IN ROLE pg_read_all_data"));
    // The lead needs no schema of its own for a team report.
    const QString leadFolder = folderOf(lead, QString());
    const QStringList period{QStringLiteral("--report"), QStringLiteral("2008-3-5"), QStringLiteral("2008-3-6"),
                             QStringLiteral("--team")};
    const CommandRun totals = run(leadFolder, period);
    ASSERT_EQ(totals.code, 0) << totals.err.toStdString();
    EXPECT_TRUE(totals.out.startsWith(
        QStringLiteral("方案,回答问题,检举数量,转移数量,删除问题,推荐数量,加精数量,本次总量\r\n")))
        << totals.out.toStdString();
    // The total column counts moves, deletes, recommends and featured but not answers or reports:
    // li gives 2 + 5 = 7, wang 7 + 1 = 8.
    EXPECT_EQ(linesOf(totals.out, {li, wang}),
              (QStringList{li + QStringLiteral(",3,0,2,5,0,0,7"), wang + QStringLiteral(",0,0,0,0,7,1,8")}));

    const CommandRun byDay = run(leadFolder, period + QStringList{QStringLiteral("--by-day")});
    ASSERT_EQ(byDay.code, 0) << byDay.err.toStdString();
    // Each administrator gets one row per stored day and a closing row of sums; the fifth's total
    // is 2 because its 3 answers are not counted.
    EXPECT_EQ(linesOf(byDay.out, {li}), (QStringList{li + QStringLiteral(",2008-3-5,3,0,2,0,0,0,2"),
                                                     li + QStringLiteral(",2008-3-6,0,0,0,5,0,0,5"),
                                                     li + QStringLiteral(",数量总计,3,0,2,5,0,0,7")}));

    // A deputy granted li's schema alone.
    const QString deputy = role("deputy");
    // The deputy may read li's schema only, so wang's must come out as unreadable while li's rows
    // are still given.
    ASSERT_EQ(server->exec(QStringLiteral("GRANT USAGE ON SCHEMA \"%1\" TO \"%2\"; GRANT SELECT ON ALL TABLES IN "
                                          "SCHEMA \"%1\" TO \"%2\"")
                               .arg(li, deputy)),
              QString());
    const QString deputyFolder = folderOf(deputy, QString());
    const CommandRun partly =
        run(deputyFolder, period + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
    ASSERT_EQ(partly.code, 0) << partly.err.toStdString();
    EXPECT_TRUE(partly.err.contains(wang + QStringLiteral("（没有读取权限）"))) << partly.err.toStdString();
    // The JSON lists readable schemas under "schemas", each with totals keyed by the column
    // header, and refused ones under "unreadable".
    const QJsonObject json = QJsonDocument::fromJson(partly.out.toUtf8()).object();
    QStringList read;
    for (const QJsonValue& schema : json.value(QStringLiteral("schemas")).toArray())
        read << schema.toObject().value(QStringLiteral("schema")).toString();
    EXPECT_TRUE(read.contains(li));
    EXPECT_FALSE(read.contains(wang));
    bool wangNamed = false;
    for (const QJsonValue& entry : json.value(QStringLiteral("unreadable")).toArray())
        wangNamed = wangNamed || entry.toObject().value(QStringLiteral("schema")).toString() == wang;
    EXPECT_TRUE(wangNamed);
    for (const QJsonValue& schema : json.value(QStringLiteral("schemas")).toArray()) {
        if (schema.toObject().value(QStringLiteral("schema")).toString() == li) {
            EXPECT_EQ(
                schema.toObject().value(QStringLiteral("totals")).toObject().value(QStringLiteral("删除问题")).toInt(),
                5);
        }
    }
}

// With a file ledger --team exits with 1; options used without the option they depend on exit with
// 2; every case prints only an error.
TEST(TeamReportCommand, ATeamNeedsAServerAndTheRightOptions) {
    TestEnvironment env;
    // An empty local database means the ledger is a file, not a server.
    env.installEmptyWorkDb();
    const struct {
        const char* name;
        QStringList arguments;
        int code;
        const char* said;
    } cases[] = {
        {"a file's ledger",
         {QStringLiteral("--report"), QStringLiteral("2008-3-5"), QStringLiteral("2008-3-6"), QStringLiteral("--team")},
         1,
         "团队汇总需要统计数据服务器"},
        {"by day without a team",
         {QStringLiteral("--report"), QStringLiteral("2008-3-5"), QStringLiteral("2008-3-6"),
          QStringLiteral("--by-day")},
         2,
         "--by-day 只能与 --team 一起使用"},
        {"a team without a report", {QStringLiteral("--team")}, 2, "--team 只能与 --report 一起使用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString messages;
        QTextStream err(&messages);
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(PeriodReport::run(QStringList{QStringLiteral("tallowmere")} + c.arguments, env.dir.path(), out, err),
                  c.code);
        err.flush();
        EXPECT_TRUE(messages.contains(QString::fromUtf8(c.said))) << messages.toStdString();
        // A refused command writes nothing to standard output.
        EXPECT_TRUE(bytes.isEmpty());
    }
}

} // namespace
