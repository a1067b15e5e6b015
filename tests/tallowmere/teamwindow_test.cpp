// The team window of a lead, over the fake ledger: each administrator's sums or days, the schemas it could not read,
// the export of its rows, and its place in the retrieval list's context menu when the ledger is on a server.
#include "fakehistoryservice.h"
#include "fakeledger.h"
#include "tallywindow.h"
#include "teamwindow.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

const QDate First(2008, 3, 5);
const QDate Last(2008, 3, 7);

// Builds a March 2008 row from six counts in header order (answers, reports, moves, deletes,
// recommends, featured), leaving the third member empty.
DayRow day(int dayOfMonth, DayCounts counts) {
    return DayRow{QDate(2008, 3, dayOfMonth), counts, {}};
}

class TeamWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A server ledger is what makes the team view offered at all.
        ledger.server = true;
        ledger.team.members = {
            {QStringLiteral("li_wei"), {day(5, {{3, 0, 2, 0, 0, 0}}), day(7, {{0, 1, 0, 4, 0, 0}})}},
            {QStringLiteral("wang_fang"), {day(6, {{0, 0, 0, 0, 6, 1}}), day(9, {{9, 9, 9, 9, 9, 9}})}}};
        // The window shows the part before the colon as the schema and puts the reason in
        // parentheses, as the label check below expects.
        ledger.team.unreadable = {QStringLiteral("zhao_lei: 没有读取权限")};
    }
    static QStringList rowsOf(const QTreeWidget* list) {
        QStringList rows;
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->topLevelItem(r)->text(c);
            rows << cells.join(QLatin1Char(','));
        }
        return rows;
    }
    template <typename T> static T* child(const QWidget* window, const char* name) {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        // A missing widget fails the test but still returns null, so callers that dereference it
        // crash right after the reported failure.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    TestEnvironment env;
    FakeLedger ledger;
};

TEST_F(TeamWindowTest, ListsEachAdministratorsPeriodAndNamesTheSchemasItCouldNotRead) {
    TeamWindow window(env.dialogs, ledger, First, Last);
    window.show();
    settle<TeamWindow>();
    auto* list = child<QTreeWidget>(&window, "TeamList");
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("方案"));
    // Column 7 is the total, after the schema name and six counts.
    EXPECT_EQ(list->headerItem()->text(7), QStringLiteral("本次总量"));
    // The ninth lies outside the period.
    EXPECT_EQ(rowsOf(list),
              (QStringList{QStringLiteral("li_wei,3,1,2,4,0,0,6"), QStringLiteral("wang_fang,0,0,0,0,6,1,7")}));
    EXPECT_EQ(child<QLabel>(&window, "TeamUnreadable")->text(),
              QStringLiteral("无法读取的方案：zhao_lei（没有读取权限）"));

    // By day, from the period already read.
    const int reads = ledger.reads;
    // Switching to days must redraw from the rows already held, without another read of the
    // ledger.
    child<QCheckBox>(&window, "TeamByDay")->setChecked(true);
    EXPECT_EQ(ledger.reads, reads);
    EXPECT_EQ(
        rowsOf(list),
        (QStringList{
            QStringLiteral("li_wei,2008-3-5,3,0,2,0,0,0,2"), QStringLiteral("li_wei,2008-3-6,×,×,×,×,×,×,×"),
            QStringLiteral("li_wei,2008-3-7,0,1,0,4,0,0,4"), QStringLiteral("li_wei,数量总计,3,1,2,4,0,0,6"),
            QStringLiteral("wang_fang,2008-3-5,×,×,×,×,×,×,×"), QStringLiteral("wang_fang,2008-3-6,0,0,0,0,6,1,7"),
            QStringLiteral("wang_fang,2008-3-7,×,×,×,×,×,×,×"), QStringLiteral("wang_fang,数量总计,0,0,0,0,6,1,7")}));

    // Exported as the list shows it, as the retrieval list's export writes it.
    const QString file = env.path(QStringLiteral("team.csv"));
    // The fake dialogs answer the next save-as with this path and record the name the window
    // offered.
    env.dialogs.saveAsNext(file);
    child<QAction>(list, "TeamExportCsv")->trigger();
    ASSERT_EQ(env.dialogs.offered().size(), 1);
    EXPECT_TRUE(env.dialogs.offered().front().endsWith(QStringLiteral("团队工作量-2008-3-5-2008-3-7.csv")));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray csv = written.readAll();
    // The file starts with a UTF-8 byte order mark and, unlike the totals list, carries a date
    // column.
    EXPECT_TRUE(csv.startsWith(
        QStringLiteral("\uFEFF方案,统计日期,回答问题,检举数量,转移数量,删除问题,推荐数量,加精数量,本次总量\r\n"
                       "li_wei,2008-3-5,3,0,2,0,0,0,2\r\n")
            .toUtf8()))
        << csv.toStdString();
    EXPECT_TRUE(csv.endsWith(QStringLiteral("wang_fang,数量总计,0,0,0,0,6,1,7\r\n").toUtf8())) << csv.toStdString();

    // Another period is read anew.
    child<QDateEdit>(&window, "TeamLastDay")->setDate(QDate(2008, 3, 9));
    child<QPushButton>(&window, "TeamRefresh")->click();
    settle<TeamWindow>();
    // Widening the period to the ninth reads once more, adding the nines: recommends 6 + 9 = 15,
    // featured 1 + 9 = 10, total 9 + 9 + 15 + 10 = 43.
    EXPECT_EQ(ledger.reads, reads + 1);
    EXPECT_EQ(rowsOf(list).last(), QStringLiteral("wang_fang,数量总计,9,9,9,9,15,10,43"));
    EXPECT_TRUE(env.dialogs.texts().isEmpty());
}

TEST_F(TeamWindowTest, AFailedReadingIsSaidAndTheListKeepsWhatItShowed) {
    TeamWindow window(env.dialogs, ledger, First, Last);
    settle<TeamWindow>();
    auto* list = child<QTreeWidget>(&window, "TeamList");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Only the next read fails; the window must report it and keep its last rows.
    ledger.failNext(ErrorNumber::ServerUnreachable);
    child<QPushButton>(&window, "TeamRefresh")->click();
    settle<TeamWindow>();
    EXPECT_EQ(env.dialogs.texts(), QStringList{QStringLiteral("无法连接统计数据服务器，请稍后再检索！")});
    EXPECT_EQ(list->topLevelItemCount(), 2);
    // The refresh button comes back enabled after the failure, so the lead can try again.
    EXPECT_TRUE(child<QPushButton>(&window, "TeamRefresh")->isEnabled());
}

// The retrieval list offers the team only on a server, and opens it for the period the retrieval pickers show.
TEST_F(TeamWindowTest, TheRetrievalListOffersTheTeamOnAServerOnly) {
    FakeHistoryService history;
    // The action exists in both cases so it can be found; only its visibility follows the ledger.
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "on a server" : "in a file");
        ledger.server = server;
        TallyWindow tally(env.services, history, ledger);
        auto* list = child<QTreeView>(&tally, "L1");
        auto* team = child<QAction>(list, "teamPeriod");
        ASSERT_NE(team, nullptr);
        EXPECT_EQ(team->text(), QStringLiteral("团队汇总…"));
        EXPECT_EQ(team->isVisible(), server);
        if (!server)
            continue;
        // D1 and D2 are the retrieval pickers whose dates the team window opens with.
        child<QDateEdit>(&tally, "D1")->setDate(First);
        child<QDateEdit>(&tally, "D2")->setDate(Last);
        team->trigger();
        TeamWindow* window = tally.teamWindow();
        ASSERT_NE(window, nullptr);
        settle<TeamWindow>();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(child<QDateEdit>(window, "TeamFirstDay")->date(), First);
        EXPECT_EQ(child<QTreeWidget>(window, "TeamList")->topLevelItemCount(), 2);
        // A second time, the same window comes forward.
        team->trigger();
        EXPECT_EQ(tally.teamWindow(), window);
    }
}

} // namespace
