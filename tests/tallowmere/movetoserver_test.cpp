// `tallowmere --move-to-server`: every day of this computer's work database file copied to the server once. Days
// the server holds are added to, the file keeps its rows, and a second run (also one after a run cut off as its
// commit reached the server) adds only what the file gained since.
#include "cuttingproxy.h"
#include "fileledger.h"
#include "ledger.h"
#include "monthtables.h"
#include "periodreport.h"
#include "pgserver.h"
#include "serverledger.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "workconnection.h"

#include <QBuffer>
#include <QTextStream>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QDate Fifth(2008, 3, 5);
const QDate Sixth(2008, 3, 6);
const QDate NewYear(2009, 1, 1);

struct CommandRun {
    int code = 0;
    QString out;
    QString err;
};

class MoveToServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.installEmptyWorkDb();
        server = PgServer::shared();
        if (!server)
            GTEST_SKIP() << PgServer::whyNot().toStdString();
        server->useRightPassword();
        if (!server->running()) {
            ASSERT_TRUE(server->start());
        }
        static int made = 0;
        schema = QStringLiteral("move_%1_%2").arg(::getpid()).arg(++made);
        useServer(server->connection());
    }
    void useServer(const QString& connection) {
        SettingsFile settings;
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), connection));
        ASSERT_TRUE(settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema));
    }
    CommandRun move(const QString& answer, const QStringList& options = {}) {
        CommandRun result;
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        QTextStream err(&result.err);
        QString typed = answer + QLatin1Char('\n');
        QTextStream in(&typed);
        result.code =
            PeriodReport::run(QStringList{QStringLiteral("tallowmere"), QStringLiteral("--move-to-server")} + options,
                              env.dir.path(), out, err, &in);
        err.flush();
        result.out = QString::fromUtf8(bytes);
        return result;
    }
    std::vector<DayRow> onServer() const {
        return ServerLedger(server->connection(), schema, ThisComputer)
            .readPeriod(QDate(2000, 1, 1), QDate(2099, 1, 1));
    }
    std::vector<RawRow> fileRows() const {
        std::vector<RawRow> rows;
        for (const QString& table : {QStringLiteral("3月数据"), QStringLiteral("1月数据")})
            for (const RawRow& row : monthtables::rawRows(env.dir.path(), table))
                rows.push_back(row);
        return rows;
    }

    TestEnvironment env;
    PgServer* server = nullptr;
    QString schema;
    FileLedger file{env.dir.path(), thisComputer(env.dir.path())};
};

TEST_F(MoveToServerTest, EveryDayIsCopiedOnceAndTheFileKeepsItsRows) {
    file.changeDay(Fifth, [](const DayState&) {
        DayChange change = DayChange().add(DayColumn::Answers, 10).add(DayColumn::Reports, 2);
        change.baselines = Baselines::Values{10, 2, 0, 0};
        change.countedPages = {QStringLiteral("entry a")};
        return change;
    });
    file.changeDay(NewYear, [](const DayState&) { return DayChange().add(DayColumn::Featured, 4); });
    // The server already holds the fifth, tallied there from another computer.
    ServerLedger(server->connection(), schema, QStringLiteral("another computer"))
        .changeDay(Fifth, [](const DayState&) { return DayChange().add(DayColumn::Answers, 5); });
    const std::vector<RawRow> fileBefore = fileRows();

    // Called off: nothing is copied.
    const CommandRun calledOff = move(QStringLiteral("n"));
    EXPECT_EQ(calledOff.code, 1);
    EXPECT_TRUE(calledOff.out.contains(QStringLiteral("从 2008-3-5 到 2009-1-1 的 2 天数据")))
        << calledOff.out.toStdString();
    EXPECT_TRUE(calledOff.out.contains(QStringLiteral("已取消")));
    ASSERT_EQ(onServer().size(), 1u);
    EXPECT_EQ(onServer()[0].counts, (DayCounts{{5, 0, 0, 0, 0, 0}}));

    const CommandRun copied = move(QStringLiteral("yes"));
    EXPECT_EQ(copied.code, 0) << copied.err.toStdString();
    EXPECT_TRUE(copied.out.contains(QStringLiteral("已复制 2 天：服务器上新增 1 天，累加到服务器已有的 1 天")))
        << copied.out.toStdString();
    EXPECT_TRUE(
        copied.out.contains(QStringLiteral("回答问题 10、检举数量 2、转移数量 0、删除问题 0、推荐数量 0、加精数量 4")));
    std::vector<DayRow> stored = onServer();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].counts, (DayCounts{{15, 2, 0, 0, 0, 0}}));
    EXPECT_EQ(stored[1].counts, (DayCounts{{0, 0, 0, 0, 0, 4}}));
    // This computer's tallies and counter go on from where the file left them.
    const ServerLedger mine(server->connection(), schema, thisComputer(env.dir.path()));
    EXPECT_EQ(mine.readBaselines(Fifth).values, (Baselines::Values{10, 2, 0, 0}));
    EXPECT_EQ(mine.countedPages(), QSet<QString>{QStringLiteral("entry a")});
    EXPECT_EQ(fileRows(), fileBefore);

    // Twice: nothing more.
    const CommandRun again = move(QString(), {QStringLiteral("--yes")});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("已复制 0 天"))) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("另有 2 天")));
    EXPECT_EQ(onServer(), stored);

    // What the file gained since is copied, and only that.
    file.changeDay(Fifth, [](const DayState&) { return DayChange().add(DayColumn::Answers, 1); });
    file.changeDay(Sixth, [](const DayState&) { return DayChange().add(DayColumn::Deletes, 3); });
    ASSERT_EQ(move(QString(), {QStringLiteral("--yes")}).code, 0);
    stored = onServer();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].counts, (DayCounts{{16, 2, 0, 0, 0, 0}}));
    EXPECT_EQ(stored[1].counts, (DayCounts{{0, 0, 0, 3, 0, 0}}));
    EXPECT_EQ(stored[2].counts, (DayCounts{{0, 0, 0, 0, 0, 4}}));
}

// The connection breaks just after the server carried out the move's commit: the move says the server could not be
// reached, and the next run, which cannot know what the first did, adds nothing twice. A copy of the file is the
// same file.
TEST_F(MoveToServerTest, AMoveCutOffAtItsCommitIsNotAddedTwice) {
    file.changeDay(Fifth, [](const DayState&) { return DayChange().add(DayColumn::Answers, 10); });
    CuttingProxy proxy(server->port());
    ASSERT_NE(proxy.port(), 0);
    QString through = server->connection();
    through.replace(QStringLiteral("port=%1").arg(server->port()), QStringLiteral("port=%1").arg(proxy.port()));
    useServer(through);
    proxy.cutAtNextCommit();
    const CommandRun cut = move(QString(), {QStringLiteral("--yes")});
    ASSERT_TRUE(proxy.takeCut());
    EXPECT_EQ(cut.code, 1);
    EXPECT_TRUE(cut.err.contains(QStringLiteral("无法连接统计数据服务器"))) << cut.err.toStdString();
    ASSERT_EQ(onServer().size(), 1u) << "the server carried the commit out";

    const CommandRun again = move(QString(), {QStringLiteral("--yes")});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(onServer()[0].counts[DayColumn::Answers], 10);

    // The file copied elsewhere keeps its identity: moving the copy adds nothing either.
    TestEnvironment elsewhere;
    ASSERT_TRUE(QFile::copy(workDbPath(env.dir.path()), workDbPath(elsewhere.dir.path())));
    ASSERT_TRUE(QFile::copy(env.path(QStringLiteral("qdsetup.ini")), elsewhere.path(QStringLiteral("qdsetup.ini"))));
    QString messages;
    QTextStream err(&messages);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    EXPECT_EQ(
        PeriodReport::run({QStringLiteral("tallowmere"), QStringLiteral("--move-to-server"), QStringLiteral("--yes")},
                          elsewhere.dir.path(), out, err),
        0);
    EXPECT_EQ(onServer()[0].counts[DayColumn::Answers], 10);
}

TEST_F(MoveToServerTest, WithoutAServerInTheSettingsNothingIsMoved) {
    SettingsFile settings;
    settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
    ASSERT_TRUE(settings.writeKeys(QStringLiteral("setup"), {{QStringLiteral("WorkDbServer"), std::nullopt}}));
    file.changeDay(Fifth, [](const DayState&) { return DayChange().add(DayColumn::Answers, 1); });
    const CommandRun refused = move(QStringLiteral("yes"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("没有 WorkDbServer"))) << refused.err.toStdString();
}

} // namespace
