/*
 * Drives the tally window end to end against a scripted environment: each test seeds the settings
 * file, the fake browser history and the ledger, starts a window, clicks its named controls, and
 * then checks the dialogs shown, the list rows, the settings keys and what the ledger stored.
 * TestEnvironment supplies the services, dialogs, shell, clock and instance check that every
 * window is built with. Its temporary directory holds both the settings file and the work
 * database, so one test's files never reach the next. Cases that need their own environment,
 * ledger or lock timeout build them inside the loop, so each case starts fresh.
 * ScriptedCountsEditor stands in for the day-correction dialog.
 */
#include "boardlinkspanel.h"
#include "busyanimation.h"
#include "countseditor.h"
#include "fakehistoryservice.h"
#include "fileledger.h"
#include "focuschecks.h"
#include "linklabel.h"
#include "monthtables.h"
#include "periodchart.h"
#include "settingsfile.h"
#include "tallywindow.h"
#include "testenvironment.h"
#include "waiting.h"
#include "workconnection.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>
#include <tuple>

namespace {

// Prefix of every page the tests put into the fake history; pages under it whose title says an
// answer succeeded are what a tally counts as answers.
const QString Site = QStringLiteral("http://ask.vardune.com");
// The exact sign-in question the window asks on the first tally or start of a new day; tests
// compare it whole, so any change to its wording must be made here too.
const QString Reminder =
    QStringLiteral("不要光想着工作，签到也很重要，今天你签到了吗？\n\n  已经签到请点[确定]，还没有签到请点[取消]");

// Answers 修改本日数据's dialog from a script and records what it was shown. A dialog the test did not script, or
// a scripted answer no dialog took, fails the test.
class ScriptedCountsEditor : public CountsEditor {
public:
    // Runs when the fixture is torn down at the end of each test, so an answer a test scripted but
    // no correction ever consumed fails that test.
    ~ScriptedCountsEditor() override {
        if (!answers.empty())
            ADD_FAILURE() << answers.size() << " scripted count dialog answer(s) left";
    }
    // Records the day and the counts the window passed before anything else happens, so shownDays
    // holds what was stored when the dialog opened, not what a concurrent change left afterwards.
    std::optional<DayCounts> edit(const QString& date, const DayCounts& shown, QWidget*) override {
        shownDays.emplace_back(date, shown);
        // Runs after the window has read the day but before it gets the answer; the correction
        // test uses this gap to change the ledger as the other program would, and then checks
        // which counts survive.
        if (meanwhile)
            meanwhile();
        // An unscripted dialog answers like Cancel, so the window takes its no-change path and the
        // test goes on with only this failure reported.
        if (answers.empty()) {
            ADD_FAILURE() << "unscripted count dialog for " << date.toStdString();
            return std::nullopt;
        }
        const std::optional<DayCounts> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // The counts the next dialogs give, in order; nothing is Cancel.
    std::deque<std::optional<DayCounts>> answers;
    // Runs while the dialog is open, as the other program might.
    std::function<void()> meanwhile;
    // One entry per opened dialog, in call order; tests check its size to prove a dialog never
    // opened, and its last entry for the day and counts shown.
    std::vector<std::pair<QString, DayCounts>> shownDays;
};

// Each test gets a fresh environment, fake history, settings file and ledger through these
// members; windows that tests build are locals and are destroyed before the fixture.
class TallyWindowTest : public ::testing::Test {
protected:
    // The empty work database is installed before any test writes settings or starts a window, and
    // the settings file is placed in the same directory, which is where workDbPath also looks.
    void SetUp() override {
        env.installEmptyWorkDb();
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
    }

    // Builds the window with the scripted counts editor; windows that tests build by hand omit it,
    // and none of those tests triggers a correction.
    std::unique_ptr<TallyWindow> start() {
        auto window = std::make_unique<TallyWindow>(env.services, history, ledger, &countsEditor);
        // The chart of the library linked into the tests, in place of the installed module.
        window->setChartMaker([](const RetrievalRows& rows, Dialogs& dialogs, QWidget* parent) -> QWidget* {
            return new PeriodChart(rows, dialogs, {}, parent);
        });
        // The result of load() is kept separately because a refused second copy still returns a
        // window; tests check loaded, not the pointer.
        loaded = window->load();
        // Settles after load so that start-up dialogs are already recorded when the test first
        // reads env.dialogs.
        settle<TallyWindow>();
        return window;
    }
    // Every key the window uses lives in the "setup" section; a key the window removed reads as
    // SettingsFile::Missing, as the baseline tests check.
    QString read(const char* key) { return settings.read(QStringLiteral("setup"), QString::fromLatin1(key)); }
    void write(const char* key, const QString& value) {
        settings.write(QStringLiteral("setup"), QString::fromLatin1(key), value);
    }
    // Opens the database file directly rather than through the ledger, so it reports what is
    // actually on disk; a count of exactly 1 in sqlite_master means an object of that name exists.
    bool tableExists(const QString& table) {
        sqlite3* db = nullptr;
        sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = ?", -1, &st, nullptr);
        const QByteArray name = table.toUtf8();
        // The name is bound as a parameter instead of being pasted into the SQL, which keeps the
        // non-ASCII month table names intact; SQLITE_TRANSIENT makes SQLite take its own copy of
        // the bytes.
        sqlite3_bind_text(st, 1, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        const bool exists = sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return exists;
    }
    // Returns every column of one list row as display text; a day row has eight cells: the date,
    // six counts, and the row's total.
    static QStringList listRow(const QTreeView* list, int index) {
        QStringList cells;
        const QAbstractItemModel* model = list->model();
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(index, c).data().toString();
        return cells;
    }
    static int rowCount(const QTreeView* list) { return list->model()->rowCount(); }
    // Finds a control anywhere under the window by object name; a missing control records a
    // failure naming it and returns nullptr.
    template <typename T> static T* child(const QWidget* window, const char* name) {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Empty when the ledger holds no row for the day, so EXPECT_FALSE(stored(day)) checks that a
    // failed command wrote nothing at all, not even zeros.
    std::optional<DayCounts> stored(const QDate& day) const {
        const std::optional<DayRow> row = ledger.readDay(day);
        return row ? std::optional<DayCounts>(row->counts) : std::nullopt;
    }

    TestEnvironment env;
    FakeHistoryService history;
    SettingsFile settings;
    // Declared after env because members are initialised in order and the ledger takes env.dir's
    // path; ThisComputer selects the computer whose baselines this ledger reads and writes.
    FileLedger ledger{env.dir.path(), ThisComputer};
    ScriptedCountsEditor countsEditor;
    // Set by start(); tests that build their own window call load() directly and assert its result
    // instead.
    bool loaded = false;
};

// The day the environment's clock reads unless a test sets it, as the first test confirms through
// the picker D3; writing LastQdDate as this day suppresses the start-up reminder.
const QDate Today(2008, 3, 15);

// LastQdDate names the day before Today, so the start asks the sign-in question; Ok means the user
// has signed in, so no board links panel opens.
TEST_F(TallyWindowTest, FirstStartOfTheDayRemindsOnce) {
    write("LastQdDate", QStringLiteral("2008-3-14"));
    env.dialogs.answerNext(Answer::Ok);
    auto window = start();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text, Reminder);
    EXPECT_EQ(env.dialogs.shown()[0].caption, QStringLiteral("友情提示"));
    EXPECT_TRUE(env.dialogs.shown()[0].question);
    // Dates are stored in the settings without leading zeros, the same form the list shows.
    EXPECT_EQ(read("LastQdDate"), QStringLiteral("2008-3-15"));
    EXPECT_EQ(window->boardLinksPanel(), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("管理员Tallowmere3.19"));
    EXPECT_EQ(child<QDateEdit>(window.get(), "D3")->date(), Today);
    // A start makes nothing in the database: a month table is made when a day first needs it.
    EXPECT_FALSE(tableExists(QStringLiteral("3月数据")));

    // A second start that day: no reminder.
    window.reset();
    env.dialogs.clear();
    window = start();
    EXPECT_TRUE(env.dialogs.shown().empty());
}

// Cancel on the sign-in question means the user has not yet signed in, so the start opens the
// board links panel as a visible window of its own.
TEST_F(TallyWindowTest, CancelOnTheReminderOpensTheOnePanelBesideTheWindow) {
    env.dialogs.answerNext(Answer::Cancel);
    auto window = start();
    ASSERT_NE(window->boardLinksPanel(), nullptr);
    EXPECT_TRUE(window->boardLinksPanel()->isVisible());
}

// With the database file deleted and the reminder suppressed, the start must stay silent, show a
// list holding one row whose first cell is a single space, and must not recreate the file.
TEST_F(TallyWindowTest, StartsWithoutADatabaseSilentlyWithItsBlankRow) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    QFile::remove(workDbPath(env.dir.path()));
    auto window = start();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(env.dialogs.shown().empty());
    auto* list = child<QTreeView>(window.get(), "L1");
    ASSERT_EQ(rowCount(list), 1);
    EXPECT_EQ(listRow(list, 0)[0], QStringLiteral(" "));
    EXPECT_FALSE(QFile::exists(workDbPath(env.dir.path())));
}

// A refused copy shows one plain message and writes nothing: the settings file does not exist
// afterwards, so not even LastQdDate was recorded.
TEST_F(TallyWindowTest, ASecondCopyIsRefused) {
    env.instance.anotherRunning = true;
    auto window = start();
    EXPECT_FALSE(loaded);
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text, QStringLiteral("程序已经在运行！"));
    EXPECT_EQ(env.dialogs.shown()[0].caption, QStringLiteral("Tallowmere"));
    EXPECT_EQ(env.dialogs.shown()[0].icon, MessageIcon::None);
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("qdsetup.ini"))));
}

// A second start whose running copy answers says nothing: the running copy shows its window. The first copy shows
// its window when asked, also from minimised.
TEST_F(TallyWindowTest, ASecondStartHandsOverToTheRunningCopy) {
    // With the running copy answering, the second start sends exactly one show request and shows
    // no message of its own.
    env.instance.anotherRunning = true;
    env.instance.runningCopyAnswers = true;
    auto second = start();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(env.instance.showRequests, 1);
    EXPECT_TRUE(env.dialogs.shown().empty());

    // The same environment then plays the running copy: once another copy is no longer reported,
    // this start loads normally, and askThisCopyToShow must restore it from minimised.
    env.instance.anotherRunning = false;
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto first = start();
    ASSERT_TRUE(loaded);
    first->showMinimized();
    env.instance.askThisCopyToShow();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isMinimized());
}

// Every control reached by Tab, the picture button and the forum links included, shows that it has the focus.
TEST_F(TallyWindowTest, EveryControlReachedByTabShowsItsFocus) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    ASSERT_TRUE(loaded);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QStringList reached = tabStops(*window);
    EXPECT_TRUE(reached.contains(QStringLiteral("AeroButton1")));
    EXPECT_TRUE(reached.contains(QStringLiteral("Link2")));
    EXPECT_TRUE(reached.contains(QStringLiteral("Link3")));
    expectFocusShown(*window, reached);
}

// A forum link reached by Tab opens its page on Enter or Space, as a click does.
TEST_F(TallyWindowTest, AForumLinkOpensOnEnterOrSpace) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    ASSERT_TRUE(loaded);
    // The link is looked up again on every pass and the opened count is taken before each key, so
    // each of Return and Space must open exactly one page, the link's own address.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        auto* link = window->findChild<LinkLabel*>(QStringLiteral("Link2"));
        const int before = static_cast<int>(env.shell.opened().size());
        QTest::keyClick(link, key);
        ASSERT_EQ(static_cast<int>(env.shell.opened().size()), before + 1);
        EXPECT_EQ(env.shell.opened().back(), link->url());
    }
}

// SS holds "是" for sweeper mode and "否" otherwise; the saved value checks the box at start, and
// each click writes the new value at once, with no separate save step.
TEST_F(TallyWindowTest, SweeperModeIsRestoredAndStoredOnEveryClick) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    write("SS", QStringLiteral("是"));
    auto window = start();
    auto* c1 = child<QCheckBox>(window.get(), "C1");
    EXPECT_TRUE(c1->isChecked());
    c1->click();
    EXPECT_EQ(read("SS"), QStringLiteral("否"));
    c1->click();
    EXPECT_EQ(read("SS"), QStringLiteral("是"));
}

// Two answered pages on Today with no stored baselines give an answers count of 2; the row's last
// cell is 0 because the normal total leaves answers out, as the next test shows.
TEST_F(TallyWindowTest, TallyButtonCountsTodayAndShowsTheRow) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
    history.visit(Site + QStringLiteral("/q/2"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 5)));
    auto window = start();
    window->show();
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    auto* list = child<QTreeView>(window.get(), "L1");
    ASSERT_EQ(rowCount(list), 1);
    EXPECT_EQ(listRow(list, 0),
              (QStringList{QStringLiteral("2008-3-15"), QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("0"),
                           QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
    EXPECT_TRUE(env.dialogs.shown().empty());
    // After the tally, the answer baseline equals the number of answered pages in the history, so
    // a later tally only adds pages beyond 2.
    EXPECT_EQ(ledger.readBaselines(Today).values, (Baselines::Values{2, 0, 0, 0}));
    EXPECT_TRUE(child<QPushButton>(window.get(), "AeroButton1")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(window.get(), "C1")->isEnabled());
    // Once the tally has finished, the commands are enabled again and the busy animation is
    // hidden.
    EXPECT_FALSE(child<BusyAnimation>(window.get(), "Ani1")->isVisible());

    // Without the database the same click says so and leaves the list empty.
    QFile::remove(workDbPath(env.dir.path()));
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text,
              QStringLiteral("没有找到程序目录的下数据库文件[WorkDB.asa]，统计数据无法进行保存！\n文件：") +
                  workDbPath(env.dir.path()));
    EXPECT_EQ(env.dialogs.shown()[0].caption, QStringLiteral("Tallowmere"));
    EXPECT_EQ(rowCount(list), 0);
}

// A day has one total in each mode, whether the tally or the retrieval lists it: in sweeper mode answers, reports
// and deletions.
TEST_F(TallyWindowTest, ADayShowsTheSameTotalInTheTallysRowAndTheRetrieval) {
    // Seeds Today with five different counts so that each mode's total can be told apart: in
    // normal mode moves, deletions and recommendations give 3+4+1 = 8; in sweeper mode answers,
    // reports and deletions give 5+2+4 = 11.
    write("LastQdDate", QStringLiteral("2008-3-15"));
    ledger.changeDay(Today, [](const DayState&) {
        return DayChange()
            .add(DayColumn::Answers, 5)
            .add(DayColumn::Reports, 2)
            .add(DayColumn::Moves, 3)
            .add(DayColumn::Deletes, 4)
            .add(DayColumn::Recommends, 1);
    });
    const struct {
        const char* mode;
        bool sweeper;
        QString cells;
    } cases[] = {
        {"normal", false, QStringLiteral("2008-3-15 5 2 3 4 1 0 8")},
        {"sweeper", true, QStringLiteral("2008-3-15 5 2 × 4 × × 11")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        write("SS", c.sweeper ? QStringLiteral("是") : QStringLiteral("否"));
        auto window = start();
        auto* list = child<QTreeView>(window.get(), "L1");
        // The history is empty, so this tally adds nothing and the row shows only the seeded
        // counts.
        child<QPushButton>(window.get(), "AeroButton1")->click();
        settle<TallyWindow>();
        ASSERT_EQ(rowCount(list), 1);
        EXPECT_EQ(listRow(list, 0).join(QLatin1Char(' ')), c.cells);

        // With D1 set to Today the retrieval covers one day, which gives two rows: the day and the
        // totals row, whose last cell must equal the day's total.
        child<QDateEdit>(window.get(), "D1")->setDate(Today);
        child<QPushButton>(window.get(), "AeroButton2")->click();
        settle<TallyWindow>();
        ASSERT_EQ(rowCount(list), 2);
        EXPECT_EQ(listRow(list, 0).join(QLatin1Char(' ')), c.cells);
        EXPECT_EQ(listRow(list, 1).last(), c.cells.split(QLatin1Char(' ')).last());
    }
}

TEST_F(TallyWindowTest, TallyAndRetrievalFailuresShowTheirMessages) {
    const QString march = QStringLiteral("3月数据");
    const QString day = QStringLiteral("2008-3-15");
    const struct {
        const char* name;
        // Each damage runs after the window has loaded, so start-up saw a sound database and the
        // failure shows up only when a command runs.
        std::function<void(const QString& dir)> damage;
        const char* tallyMessage;     // nullptr: none
        const char* retrievalMessage; // nullptr: none
    } cases[] = {
        {"empty value",
         [&](const QString& dir) {
             // A row whose answers value is empty: the tally reports a data error, while the
             // retrieval stops at that day and names error 94.
             monthtables::addRow(dir, march, day);
             monthtables::emptyValue(dir, march, day, DayColumn::Answers);
         },
         "数据库中存在数据错误，请重新覆盖数据库文件[WorkDB.asa]后再试！\n文件：%1",
         "数据库中这一天的数量是空的，列表停在这一天，没有数量总计。请修复数据库文件[WorkDB.asa]"
         "后再检索。（错误号：94）"
         "\n文件：%1"},
        // A table whose columns were renamed since the start is refused with its number, never passed over.
        {"column renamed",
         [&](const QString& dir) {
             monthtables::addRow(dir, march, day);
             monthtables::renameColumn(dir, march, DayColumn::Reports, QStringLiteral("举报"));
         },
         "数据库中有保存库的栏目不对（缺少、改名或顺序不同），本次统计没有保存！程序启动时已经说明是哪一个；"
         "请检查数据库文件[WorkDB.asa]后再试。（错误号：3265）\n文件：%1",
         "数据库中有保存库的栏目不对（缺少、改名或顺序不同），无法读取！程序启动时已经说明是哪一个；"
         "请检查数据库文件[WorkDB.asa]后再试。（错误号：3265）\n文件：%1"},
        // A file that is no database is damaged, never missing: the sentence says how to restore it.
        {"damaged file",
         [&](const QString& dir) {
             QFile file(workDbPath(dir));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(4096, 'x'));
         },
         "数据库文件[WorkDB.asa]已经损坏，不是可以使用的数据库，本次统计没有保存！请关闭本程序和Pennalux，"
         "按说明书（README）“Restore a damaged database”一节把它改名保存，再启动本程序，程序会放一个新的空数据库。"
         "（错误号：-2147024885）\n文件：%1",
         "数据库文件[WorkDB.asa]已经损坏，不是可以使用的数据库，无法读取！请关闭本程序和Pennalux，"
         "按说明书（README）“Restore a damaged database”一节把它改名保存，再启动本程序，程序会放一个新的空数据库。"
         "（错误号：-2147024885）\n文件：%1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment and ledger for each case, so one case's damaged file cannot reach
        // the next.
        TestEnvironment fresh;
        fresh.installEmptyWorkDb();
        SettingsFile s;
        s.setPath(fresh.path(QStringLiteral("qdsetup.ini")));
        s.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2008-3-15"));
        FileLedger freshLedger(fresh.dir.path(), ThisComputer);
        // Built without a counts editor; none of these cases opens a correction.
        TallyWindow window(fresh.services, history, freshLedger);
        ASSERT_TRUE(window.load());
        settle<TallyWindow>();
        c.damage(fresh.dir.path());

        window.findChild<QPushButton*>(QStringLiteral("AeroButton1"))->click();
        settle<TallyWindow>();
        const QString file = workDbPath(fresh.dir.path());
        // %1 in each message is replaced by the database's path, and exactly one message is
        // expected per command; after a failed tally the list holds no rows.
        EXPECT_EQ(fresh.dialogs.texts(), QStringList{QString::fromUtf8(c.tallyMessage).arg(file)});
        EXPECT_EQ(rowCount(window.findChild<QTreeView*>(QStringLiteral("L1"))), 0);
        fresh.dialogs.clear();
        window.findChild<QPushButton*>(QStringLiteral("AeroButton2"))->click();
        settle<TallyWindow>();
        EXPECT_EQ(fresh.dialogs.texts(),
                  c.retrievalMessage ? QStringList{QString::fromUtf8(c.retrievalMessage).arg(file)} : QStringList{});
        // Every failure path must re-enable the tally button, otherwise the window would stay
        // locked after a single error.
        EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("AeroButton1"))->isEnabled());
    }
}

// The ledger on a server: one out of reach, or settings that hold a password, are said so by both commands, and the
// baselines an earlier version left in the settings stay there until the ledger can take them.
TEST_F(TallyWindowTest, AServerOutOfReachOrARefusedLoginIsSaidSo) {
    const struct {
        const char* name;
        const char* server;
        const char* tallyMessage;
        const char* retrievalMessage;
    } cases[] = {
        // Nothing listens on port 1 of this machine.
        {"out of reach", "host=127.0.0.1 port=1 dbname=vardune user=li connect_timeout=2",
         "无法连接统计数据服务器，本次统计没有保存！本机的统计基数没有改变，服务器恢复后再点统计，会把这些数量一并累加"
         "。",
         "无法连接统计数据服务器，请稍后再检索！"},
        {"password in the settings", "host=127.0.0.1 port=1 dbname=vardune user=li password=secret",
         "统计数据服务器拒绝登录，本次统计没有保存！请检查设置文件[qdsetup.ini]中的 WorkDbServer "
         "和密码文件（~/.pgpass）"
         "后再试。",
         "统计数据服务器拒绝登录，无法读取！请检查设置文件[qdsetup.ini]中的 WorkDbServer "
         "和密码文件（~/.pgpass）后再试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment fresh;
        SettingsFile s;
        s.setPath(fresh.path(QStringLiteral("qdsetup.ini")));
        s.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2008-3-15"));
        s.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), QString::fromLatin1(c.server));
        // A baseline left by an earlier version; after a failed tally it must still read "1", so
        // it is taken over only once the ledger can store it.
        s.write(QStringLiteral("setup"), QStringLiteral("LastNum1"), QStringLiteral("1"));
        history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                      QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
        history.visit(Site + QStringLiteral("/q/2"), QStringLiteral("回答成功"),
                      QDateTime(QDate(2008, 3, 15), QTime(9, 5)));
        // This ledger comes from openLedger on the directory whose settings name WorkDbServer,
        // unlike the FileLedger used by the other tests.
        const std::unique_ptr<Ledger> onServer = openLedger(fresh.dir.path());
        TallyWindow window(fresh.services, history, *onServer);
        ASSERT_TRUE(window.load());
        settle<TallyWindow>();

        window.findChild<QPushButton*>(QStringLiteral("AeroButton1"))->click();
        settle<TallyWindow>();
        const QString file = workDbPath(fresh.dir.path());
        EXPECT_EQ(fresh.dialogs.texts(), QStringList{QString::fromUtf8(c.tallyMessage).arg(file)});
        EXPECT_EQ(s.read(QStringLiteral("setup"), QStringLiteral("LastNum1")), QStringLiteral("1"));
        fresh.dialogs.clear();
        window.findChild<QPushButton*>(QStringLiteral("AeroButton2"))->click();
        settle<TallyWindow>();
        EXPECT_EQ(fresh.dialogs.texts(), QStringList{QString::fromUtf8(c.retrievalMessage)});
    }
}

// The counter holds the database past the wait: both commands say so, and the tally stores nothing.
TEST_F(TallyWindowTest, ADatabaseHeldByTheOtherProgramIsSaidSo) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
    // The third argument shortens how long the ledger waits for a busy file, so the lock held
    // below makes both commands fail quickly instead of waiting until it is released.
    FileLedger impatient(env.dir.path(), ThisComputer, 50);
    TallyWindow window(env.services, history, impatient);
    ASSERT_TRUE(window.load());
    settle<TallyWindow>();
    sqlite3* other = nullptr;
    sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &other);
    // A second connection holding an exclusive transaction stands in for the other program; it is
    // rolled back only after both clicks, so both commands meet the lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    window.findChild<QPushButton*>(QStringLiteral("AeroButton1"))->click();
    settle<TallyWindow>();
    window.findChild<QPushButton*>(QStringLiteral("AeroButton2"))->click();
    settle<TallyWindow>();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(
        env.dialogs.texts(),
        (QStringList{QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，本次统计没有保存！请稍等片刻再点统计。"),
                     QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，请稍等片刻再检索！")}));
    // The held lock made the tally fail before anything was written, so Today has no row at all.
    EXPECT_FALSE(stored(Today));
}

// The counter held the file while this program started: nothing is said, and the first tally stores as usual.
TEST_F(TallyWindowTest, ADatabaseHeldAtStartUpIsNoObstacleToTheFirstTally) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
    // The same short wait as above, but this time the lock is held only while load() runs.
    FileLedger impatient(env.dir.path(), ThisComputer, 50);
    TallyWindow window(env.services, history, impatient);
    {
        sqlite3* other = nullptr;
        sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &other);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Loading under the lock must neither show a message nor fail, and it creates no month
        // table, so start-up needs no write access to the database.
        ASSERT_TRUE(window.load());
        settle<TallyWindow>();
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_FALSE(tableExists(QStringLiteral("3月数据")));

    window.findChild<QPushButton*>(QStringLiteral("AeroButton1"))->click();
    settle<TallyWindow>();
    EXPECT_TRUE(env.dialogs.shown().empty());
    // Once the lock is released, the first tally stores the one answered page as usual.
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 1);
}

// The history is read off the window's thread: while a slow reading goes on, the window handles its events,
// and closing it calls the reading off without a message or a stored count.
TEST_F(TallyWindowTest, TheWindowAnswersDuringATallyAndExitCallsItOff) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
    std::atomic<bool> released{false};
    // Runs on the reading thread and sleeps in 10 ms steps until released, for at most 500 × 10 ms
    // = 5 s, so the reading stays in progress while the timer below checks the window.
    history.onDayReading = [&] {
        for (int i = 0; i < 500 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    auto window = start();
    window->show();
    auto* tally = child<QPushButton>(window.get(), "AeroButton1");

    bool answered = false;
    // This timer fires only if the window's event loop keeps running during the reading; it checks
    // that the tally button is disabled and the animation visible, then releases the reading.
    QTimer::singleShot(50, [&] {
        answered = true;
        EXPECT_FALSE(tally->isEnabled());
        EXPECT_TRUE(child<BusyAnimation>(window.get(), "Ani1")->isVisible());
        released = true;
    });
    tally->click();
    settle<TallyWindow>();
    EXPECT_TRUE(answered);
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 1);

    // Exit in the middle of the next tally.
    released = false;
    env.dialogs.clear();
    QTimer::singleShot(50, [&] {
        window->close();
        released = true;
    });
    history.visit(Site + QStringLiteral("/q/2"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 5)));
    tally->click();
    settle<TallyWindow>();
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 1);
    // After the close the list holds no rows.
    EXPECT_EQ(rowCount(child<QTreeView>(window.get(), "L1")), 0);
}

TEST_F(TallyWindowTest, ProfilesThatCouldNotBeReadAreNamedInOneLine) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    // One entry per skipped profile, holding its path, a colon and the reason; the note shows only
    // the last two parts of the path, and the tooltip also names the profile.
    history.skipped = {QStringLiteral("/home/u/.config/chromium/Profile 3: unreadable")};
    auto window = start();
    window->show();
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    auto* note = child<QLabel>(window.get(), "SkipNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("以下浏览器资料无法读取，本次统计已跳过：chromium/Profile 3"));
    EXPECT_TRUE(note->toolTip().contains(QStringLiteral("Profile 3")));
    EXPECT_TRUE(env.dialogs.shown().empty());
    // A skipped profile does not fail the tally: there is no dialog, and the day's row is listed.
    EXPECT_EQ(rowCount(child<QTreeView>(window.get(), "L1")), 1);

    // A tally that skips nothing hides the note again, so the note never outlives the tally that
    // caused it.
    history.skipped.clear();
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    EXPECT_FALSE(note->isVisible());
}

TEST_F(TallyWindowTest, ATallyWithoutAnyBrowserProfileSaysSo) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    // The history fails before any reading starts, with the no-profile error, so the window shows
    // its own sentence and stores nothing.
    history.failAtStart = true;
    history.failure = ErrorNumber::NoBrowserProfile;
    auto window = start();
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral(
                  "没有找到任何浏览器的历史记录，本次统计没有进行！请先用浏览器打开问答站点，再点统计。")});
    EXPECT_FALSE(stored(Today));
}

// A month table of another shape, of any month, is named at start-up and never written into.
TEST_F(TallyWindowTest, AMonthTableOfAnotherShapeIsRefusedAtStartUp) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    // The swapped table is for a month other than Today's, yet its name is given at start-up and
    // it blocks the tally for Today as well.
    monthtables::swapFirstCountColumns(env.dir.path(), QStringLiteral("7月数据"));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
    auto window = start();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("数据库中的保存库[7月数据]栏目不对（缺少、改名或顺序不同），统计数据无法读取，"
                                         "也不会写入！请检查数据库文件[WorkDB.asa]后再试。\n文件：") +
                          workDbPath(env.dir.path())});
    env.dialogs.clear();
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("数据库中有保存库的栏目不对（缺少、改名或顺序不同），本次统计没有保存！"
                                         "程序启动时已经说明是哪一个；请检查数据库文件[WorkDB.asa]后再试。"
                                         "（错误号：3265）\n文件：") +
                          workDbPath(env.dir.path())});
    // The bad table stays empty and Today's month table is never created: rowCount returns -1 for
    // a table that does not exist.
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), QStringLiteral("7月数据")), 0);
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), QStringLiteral("3月数据")), -1);
}

// A work database that is a link, or that holds what the programs never make, is refused as a whole: the start-up
// says so with the file's name, each command says it again, and nothing planted there runs.
TEST_F(TallyWindowTest, AWorkDatabaseRefusedAsAWholeIsToldAtStartUpAndByEveryCommand) {
    // November is seeded with one row that the trigger case would delete; finding that row still
    // there afterwards proves that the planted trigger never ran.
    const QString november = QStringLiteral("11月数据");
    const struct {
        const char* name;
        std::function<void(const QString& dir, const QString& elsewhere)> plant;
        const char* sentence; // %1: what becomes of the command
        int number;
    } cases[] = {
        {"a trigger on a month table",
         [&](const QString& dir, const QString&) {
             monthtables::addRow(dir, QStringLiteral("3月数据"), QStringLiteral("2008-3-1"));
             // The trigger fires on any insert into the March table and empties the November
             // table, so any write the refused database accepted would show up in November's row
             // count.
             execSql(workDbPath(dir), QStringLiteral("CREATE TRIGGER wipe AFTER INSERT ON [3月数据] BEGIN "
                                                     "DELETE FROM [11月数据]; END"));
         },
         "数据库文件[WorkDB.asa]中有不是本程序建立的触发器、视图或其他对象，为保护统计数据，%1！"
         "请按说明书（README）“Where your counts are”一节检查这个文件，删除这些对象后再试。",
         -2146762485},
        {"a link to a database elsewhere",
         [&](const QString& dir, const QString& elsewhere) {
             // The real file is moved to another directory and a symbolic link is left in its
             // place, so the window must refuse to open the database through the link.
             ASSERT_TRUE(QFile::rename(workDbPath(dir), workDbPath(elsewhere)));
             ASSERT_TRUE(QFile::link(workDbPath(elsewhere), workDbPath(dir)));
         },
         "数据库文件[WorkDB.asa]是一个符号链接，为保护统计数据，程序不通过链接打开它，%1！"
         "请把链接换成真正的数据库文件后再试。",
         -2147024215},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment fresh;
        fresh.installEmptyWorkDb();
        QTemporaryDir elsewhere;
        const QString dir = fresh.dir.path();
        SettingsFile s;
        s.setPath(fresh.path(QStringLiteral("qdsetup.ini")));
        s.write(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2008-3-15"));
        monthtables::addRow(dir, november, QStringLiteral("2007-11-2"), DayCounts{{4, 0, 0, 0, 0, 0}});
        c.plant(dir, elsewhere.path());
        const QString file = workDbPath(dir);
        // Builds the full expected sentence: the case's text with the command's outcome filled in,
        // then its error number, then the file path.
        const auto told = [&](const char* outcome) {
            return QString::fromUtf8(c.sentence).arg(QString::fromUtf8(outcome)) +
                   QStringLiteral("（错误号：%1）\n文件：").arg(c.number) + file;
        };

        FileLedger freshLedger(dir, ThisComputer);
        TallyWindow window(fresh.services, history, freshLedger);
        ASSERT_TRUE(window.load());
        settle<TallyWindow>();
        EXPECT_EQ(fresh.dialogs.texts(), QStringList{told("统计数据无法读取，也不会写入")});

        // 换机统计初始化 asks first.
        for (const auto& [button, outcome, asks] :
             {std::tuple{"AeroButton1", "本次统计没有保存", false}, std::tuple{"AeroButton2", "无法读取", false},
              std::tuple{"AeroButton5", "参数没有更改", true}}) {
            SCOPED_TRACE(button);
            fresh.dialogs.clear();
            if (asks)
                fresh.dialogs.answerNext(Answer::Ok);
            window.findChild<QPushButton*>(QString::fromLatin1(button))->click();
            settle<TallyWindow>();
            ASSERT_FALSE(fresh.dialogs.texts().isEmpty());
            EXPECT_EQ(fresh.dialogs.texts().last(), told(outcome));
        }
        // For the link case the rows live in the other directory; the March table has the one row
        // the trigger case planted there and does not exist in the link case, so no command wrote
        // any row.
        const QString real = QFileInfo(file).isSymLink() ? elsewhere.path() : dir;
        EXPECT_EQ(monthtables::rowCount(real, november), 1);
        EXPECT_EQ(monthtables::rowCount(real, QStringLiteral("3月数据")), QFileInfo(file).isSymLink() ? -1 : 1);
    }
}

TEST_F(TallyWindowTest, TallyForTodayOnALaterDayRunsTheSignInCheckFirst) {
    // Answering Ok at start stores Today as the last sign-in check, so the next reminder must come
    // from the clock moving on, not from start-up.
    env.dialogs.answerNext(Answer::Ok);
    auto window = start();
    env.dialogs.clear();
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"), QDateTime(QDate(2008, 4, 1), QTime(0, 1)));
    // The clock moves to five minutes past midnight on the first of the next month, after a page
    // visited at one minute past; the tally itself asks the sign-in question before counting.
    env.clock.set(QDateTime(QDate(2008, 4, 1), QTime(0, 5)));
    env.dialogs.answerNext(Answer::Ok);
    // The click comes before the window's next look at the clock: the picker moves to the new today first.
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text, Reminder);
    EXPECT_EQ(window->runDay(), QStringLiteral("2008-4-1"));
    EXPECT_EQ(read("LastQdDate"), QStringLiteral("2008-4-1"));
    // The new day goes to the table of its own month.
    EXPECT_EQ(monthtables::rawRows(env.dir.path(), QStringLiteral("4月数据")).size(), 1u);
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), QStringLiteral("3月数据")), -1);
    EXPECT_EQ(ledger.readBaselines(QDate(2008, 4, 1)).values, (Baselines::Values{1, 0, 0, 0}));
}

// An earlier version's baselines belong to the day of its last sign-in check. The first start of a new day takes
// them over for that day, never for the new one, whose first tally then adds all of its pages.
TEST_F(TallyWindowTest, BaselinesAnEarlierVersionKeptForYesterdayAreNotTakenForToday) {
    // An earlier version left an answer baseline of 40 belonging to the day before Today; start-up
    // moves it to that day in the ledger and removes the key from the settings.
    write("LastQdDate", QStringLiteral("2008-3-14"));
    write("LastNum1", QStringLiteral("40"));
    // The counter has made today's row already.
    ledger.changeDay(Today, [](const DayState&) { return DayChange().add(DayColumn::Recommends, 1); });
    for (int i = 0; i < 3; ++i)
        history.visit(Site + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, i)));
    env.dialogs.answerNext(Answer::Ok);
    auto window = start();
    EXPECT_EQ(read("LastNum1"), SettingsFile::Missing);
    EXPECT_EQ(ledger.readBaselines(QDate(2008, 3, 14)).values, (Baselines::Values{40, 0, 0, 0}));
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    // Today's baseline starts at zero, so all three of the day's pages are added; had the 40 been
    // taken for Today, 3 − 40 would have added nothing.
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 3);
}

// The day picker follows the calendar: left on the day that was today, it moves to the new today; a day the user
// picked stays.
TEST_F(TallyWindowTest, TheDayPickerFollowsMidnightUnlessADayWasPicked) {
    // Two seconds before midnight, with the picker on Today and followCalendar called once, so the
    // next tick of the window's one-second clock check crosses into the new day.
    env.clock.set(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)));
    write("LastQdDate", QStringLiteral("2026-12-31"));
    auto window = start();
    auto* d3 = child<QDateEdit>(window.get(), "D3");
    window->followCalendar();
    EXPECT_EQ(d3->date(), QDate(2026, 12, 31));
    env.clock.set(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1)));
    // The window looks at the clock every second by itself.
    QTest::qWait(1500);
    EXPECT_EQ(d3->date(), QDate(2027, 1, 1));

    // A day the user picked stays picked, both through a midnight followCalendar call and through
    // a tally.
    d3->setDate(QDate(2026, 12, 20));
    env.clock.set(QDateTime(QDate(2027, 1, 2), QTime(0, 0, 1)));
    window->followCalendar();
    EXPECT_EQ(d3->date(), QDate(2026, 12, 20));
    // The picked day is a past day: its tally does not touch today's baselines.
    child<QPushButton>(window.get(), "AeroButton1")->click();
    settle<TallyWindow>();
    EXPECT_EQ(d3->date(), QDate(2026, 12, 20));
    // A tally for a past day leaves that day's baselines at their default, so pages counted for it
    // are never subtracted from a later tally of Today.
    EXPECT_EQ(ledger.readBaselines(QDate(2026, 12, 20)), Baselines{});
}

// The clock moved back a day and forward again (a corrected clock, a trip across the date line): a day already
// tallied on this computer keeps its baselines, and its next tally adds only what is new.
TEST_F(TallyWindowTest, AClockMovedBackAndForwardAddsNothingTwice) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    // Four answered pages tallied on Today give a stored count of 4 and an answer baseline of 4.
    for (int i = 0; i < 4; ++i)
        history.visit(Site + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, i)));
    auto window = start();
    auto* tally = child<QPushButton>(window.get(), "AeroButton1");
    tally->click();
    settle<TallyWindow>();
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 4);

    // The clock moves to the day before and then back to Today; each move is a new day for the
    // sign-in check, so Ok is scripted before each tally, and the picker must follow the clock.
    for (const QDate& day : {QDate(2008, 3, 14), Today}) {
        env.clock.set(QDateTime(day, QTime(11, 0)));
        env.dialogs.answerNext(Answer::Ok);
        tally->click();
        settle<TallyWindow>();
        EXPECT_EQ(child<QDateEdit>(window.get(), "D3")->date(), day);
    }
    // Back on Today the baseline of 4 is still there, so the four old pages add nothing; one new
    // page then brings the count from 4 to 5.
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 4);
    history.visit(Site + QStringLiteral("/q/new"), QStringLiteral("回答成功"), QDateTime(Today, QTime(11, 5)));
    tally->click();
    settle<TallyWindow>();
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 5);
}

// While a tally reads the history, every command that could change the same counts is disabled: 清理记录 and
// 换机统计初始化 clicked meanwhile do nothing, and the focus returns where it was.
TEST_F(TallyWindowTest, CommandsThatChangeTheSameCountsWaitForATally) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    // The stored count of 40 matches a baseline of 40, and the history holds 45 pages, so the
    // single tally must add exactly 45 − 40 = 5.
    ledger.changeDay(Today, [](const DayState&) {
        DayChange change = DayChange().add(DayColumn::Answers, 40);
        change.baselines = Baselines::Values{40, 0, 0, 0};
        return change;
    });
    for (int i = 0; i < 45; ++i)
        history.visit(Site + QStringLiteral("/q/%1").arg(i), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 0)));
    auto window = start();
    window->show();
    auto* tally = child<QPushButton>(window.get(), "AeroButton1");
    tally->setFocus();

    std::atomic<bool> checked{false};
    history.onDayReading = [&] {
        for (int i = 0; i < 500 && !checked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // Fires 20 ms into the held reading; each command must already be disabled, and the click on a
    // disabled button does nothing, so no question appears and no reset happens.
    QTimer::singleShot(20, [&] {
        EXPECT_TRUE(window->busy());
        for (const char* name : {"AeroButton1", "AeroButton2", "AeroButton3", "AeroButton5", "C1"}) {
            auto* command = child<QAbstractButton>(window.get(), name);
            EXPECT_FALSE(command->isEnabled()) << name;
            command->click();
        }
        checked = true;
    });
    tally->click();
    settle<TallyWindow>();
    history.onDayReading = nullptr;
    ASSERT_TRUE(checked);
    // No question was asked, nothing was reset, and the tally added the five new pages once.
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_EQ(stored(Today).value_or(DayCounts{})[DayColumn::Answers], 45);
    // The second Baselines field reads 0 here, whereas the reset tests expect 1 after a reset.
    EXPECT_EQ(ledger.readBaselines(Today), (Baselines{{45, 0, 0, 0}, 0}));
    for (const char* name : {"AeroButton1", "AeroButton2", "AeroButton3", "AeroButton5", "C1"})
        EXPECT_TRUE(child<QAbstractButton>(window.get(), name)->isEnabled()) << name;
    // Focus ends on the tally button, where it was before the commands were disabled and
    // re-enabled.
    EXPECT_EQ(window->focusWidget(), tally);
}

TEST_F(TallyWindowTest, RetrievalChecksTheRangeListsTheDaysAndFillsTheGauge) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    auto* d1 = child<QDateEdit>(window.get(), "D1");
    auto* d2 = child<QDateEdit>(window.get(), "D2");
    auto* list = child<QTreeView>(window.get(), "L1");
    auto* gauge = child<QProgressBar>(window.get(), "A1");
    auto* retrieve = child<QPushButton>(window.get(), "AeroButton2");

    // D1 after D2 is refused with a message; the list keeps its blank row and D1 keeps the wrong
    // date for the user to correct.
    d1->setDate(QDate(2008, 3, 16));
    retrieve->click();
    settle<TallyWindow>();
    ASSERT_EQ(env.dialogs.texts(), QStringList{QStringLiteral("你的日期选择错误，日期1不能大于日期2，请重新选择！")});
    EXPECT_EQ(rowCount(list), 1);
    EXPECT_EQ(d1->date(), QDate(2008, 3, 16));

    monthtables::addRow(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-3-13"),
                        DayCounts{{0, 0, 150, 0, 0, 0}});
    // Four days from D1 to Today plus the totals row give 5 rows; afterwards D1 is set to D2's
    // date, and the gauge shows the period's total of 150 moves.
    d1->setDate(QDate(2008, 3, 12));
    retrieve->click();
    settle<TallyWindow>();
    EXPECT_EQ(rowCount(list), 5);
    EXPECT_EQ(d1->date(), d2->date());
    EXPECT_EQ(d2->date(), QDate(2008, 3, 15));
    EXPECT_EQ(gauge->value(), 150);
    EXPECT_EQ(listRow(list, 4)[0], QStringLiteral("数量总计"));

    // Adding 24850 recommendations to the 150 moves gives a total of 25000 in the totals row, yet
    // the gauge shows 20000, the highest value it takes.
    ledger.changeDay(QDate(2008, 3, 13), [](const DayState&) { return DayChange().add(DayColumn::Recommends, 24850); });
    d1->setDate(QDate(2008, 3, 13));
    retrieve->click();
    settle<TallyWindow>();
    EXPECT_EQ(listRow(list, 3)[7], QStringLiteral("25000"));
    EXPECT_EQ(gauge->value(), 20000);

    // A failed retrieval says why and keeps the gauge.
    env.dialogs.clear();
    // A retrieval that fails leaves the gauge at its last value instead of resetting it, and
    // re-enables the button.
    QFile::remove(workDbPath(env.dir.path()));
    retrieve->click();
    settle<TallyWindow>();
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("没有找到程序目录的下数据库文件，请检查是否误删！\n文件：") +
                          workDbPath(env.dir.path())});
    EXPECT_EQ(gauge->value(), 20000);
    EXPECT_TRUE(retrieve->isEnabled());
}

TEST_F(TallyWindowTest, ListMenuExportsTheRowsOnScreenAndChartsTheRetrievedPeriod) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    auto* list = child<QTreeView>(window.get(), "L1");
    auto* exportCsv = child<QAction>(list, "exportCsv");
    auto* showChart = child<QAction>(list, "showChart");
    // Both commands sit on the list's own context menu, each with a shortcut.
    EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(exportCsv->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_EQ(showChart->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));

    // Only the blank first row: nothing to export, nothing to chart, and no file dialog.
    exportCsv->trigger();
    showChart->trigger();
    EXPECT_EQ(env.dialogs.texts(),
              (QStringList{QStringLiteral("列表中没有可以导出的数据，请先统计或检索以往数据。"),
                           QStringLiteral("所选时段没有保存的数据，没有可以做成图表的内容，请先检索以往数据。")}));
    env.dialogs.clear();

    monthtables::addRow(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-3-13"),
                        DayCounts{{1, 2, 3, 4, 5, 6}});
    child<QDateEdit>(window.get(), "D1")->setDate(QDate(2008, 3, 12));
    child<QPushButton>(window.get(), "AeroButton2")->click();
    settle<TallyWindow>();

    // The scripted file name answers the save dialog. The CSV starts with a byte order mark and
    // ends each line with CRLF; days without a row show × in every cell, and the totals row
    // repeats the only stored day.
    const QString file = env.path(QStringLiteral("march.csv"));
    env.dialogs.saveAsNext(file);
    exportCsv->trigger();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(),
              QStringLiteral("\uFEFF统计日期,回答问题,检举数量,转移数量,删除问题,推荐数量,加精数量,本次总量\r\n"
                             "2008-3-12,×,×,×,×,×,×,×\r\n"
                             "2008-3-13,1,2,3,4,5,6,18\r\n"
                             "2008-3-14,×,×,×,×,×,×,×\r\n"
                             "2008-3-15,×,×,×,×,×,×,×\r\n"
                             "数量总计,1,2,3,4,5,6,18\r\n")
                  .toUtf8());
    // The next export offers the folder of the last one; calling the dialog off writes nothing.
    env.dialogs.saveAsNext(QString());
    exportCsv->trigger();
    ASSERT_EQ(env.dialogs.offered().size(), 2);
    EXPECT_EQ(env.dialogs.offered().at(1), env.path(QStringLiteral("工作量-2008-3-12-2008-3-15.csv")));
    EXPECT_TRUE(env.dialogs.texts().isEmpty());

    showChart->trigger();
    auto* chart = qobject_cast<PeriodChart*>(window->chartWindow());
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    // One stacked series with one bar set per count column, in list order; the moves set has one
    // bar per listed day, and its label carries the period total, so the second day's bar is 3.
    ASSERT_EQ(chart->chart()->series().size(), 1);
    const auto* bars = qobject_cast<const QStackedBarSeries*>(chart->chart()->series().first());
    ASSERT_NE(bars, nullptr);
    // Every count column the list shows, in its order: the moves are the third.
    ASSERT_EQ(bars->count(), 6);
    EXPECT_EQ(bars->barSets().at(2)->label(), QStringLiteral("转移数量（合计 3）"));
    EXPECT_EQ(bars->barSets().at(2)->count(), 4);
    EXPECT_EQ(bars->barSets().at(2)->at(1), 3.0);
    EXPECT_TRUE(chart->windowTitle().contains(QStringLiteral("2008-3-12 至 2008-3-15")));
}

TEST_F(TallyWindowTest, CorrectingADayStoresTheChangedCountsAndListsThem) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    monthtables::addRow(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-3-13"),
                        DayCounts{{1, 2, 3, 4, 5, 6}});
    auto window = start();
    auto* list = child<QTreeView>(window.get(), "L1");
    auto* correct = child<QAction>(list, "correctDay");
    EXPECT_EQ(correct->text(), QStringLiteral("修改本日数据…"));
    child<QDateEdit>(window.get(), "D1")->setDate(QDate(2008, 3, 12));
    child<QPushButton>(window.get(), "AeroButton2")->click();
    settle<TallyWindow>();
    ASSERT_EQ(rowCount(list), 5);

    // The other program adds deletions while the dialog is open: the user did not change that count, so they stay.
    list->setCurrentIndex(list->model()->index(1, 0));
    countsEditor.answers.push_back(DayCounts{{1, 2, 30, 4, 5, 0}});
    // Adds 10 deletions between the dialog opening and the store. Since the user left deletions at
    // 4, the stored value becomes 4 + 10 = 14 rather than 4, while the changed columns take the
    // entered values.
    countsEditor.meanwhile = [this] {
        ledger.changeDay(QDate(2008, 3, 13), [](const DayState&) { return DayChange().add(DayColumn::Deletes, 10); });
    };
    env.dialogs.answerNext(Answer::Ok);
    correct->trigger();
    settle<TallyWindow>();
    countsEditor.meanwhile = nullptr;
    ASSERT_EQ(countsEditor.shownDays.size(), 1u);
    EXPECT_EQ(countsEditor.shownDays[0].first, QStringLiteral("2008-3-13"));
    // The dialog shows what was stored when it opened, before the meanwhile change; the
    // confirmation question lists the entered values.
    EXPECT_EQ(countsEditor.shownDays[0].second, (DayCounts{{1, 2, 3, 4, 5, 6}}));
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("确定把 2008-3-13 的数量改成这些数值吗？\n\n回答问题 1，"
                                         "检举数量 2，转移数量 30，删除问题 4，推荐数量 5，加精数量 0")});
    EXPECT_EQ(stored(QDate(2008, 3, 13)), (DayCounts{{1, 2, 30, 14, 5, 0}}));
    // The new total is 30 + 14 + 5 + 0 = 49, and the totals row shows the same 49 because only
    // this day has data.
    EXPECT_EQ(listRow(list, 1),
              (QStringList{QStringLiteral("2008-3-13"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("30"),
                           QStringLiteral("14"), QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("49")}));
    EXPECT_EQ(listRow(list, 4)[7], QStringLiteral("49"));

    // A listed day without a row gets one in its month's table; the dialog shows what is stored, not the crosses.
    env.dialogs.clear();
    // Row 2 is a day with no stored row; the dialog shows all zeros instead of the × cells, and
    // storing creates its row, so the month table grows to two rows and the period total becomes
    // 49 + 7 = 56.
    list->setCurrentIndex(list->model()->index(2, 0));
    countsEditor.answers.push_back(DayCounts{{0, 0, 0, 7, 0, 0}});
    env.dialogs.answerNext(Answer::Ok);
    correct->trigger();
    settle<TallyWindow>();
    EXPECT_EQ(countsEditor.shownDays.back(), std::make_pair(QStringLiteral("2008-3-14"), DayCounts{}));
    EXPECT_EQ(stored(QDate(2008, 3, 14)), (DayCounts{{0, 0, 0, 7, 0, 0}}));
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), QStringLiteral("3月数据")), 2);
    EXPECT_EQ(listRow(list, 2)[4], QStringLiteral("7"));
    EXPECT_EQ(listRow(list, 4)[7], QStringLiteral("56"));
}

// A tally's row is corrected in place; this computer's baselines stay, so the next tally adds nothing twice.
TEST_F(TallyWindowTest, CorrectingATalliedDayKeepsTheBaselines) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 0)));
    auto window = start();
    auto* list = child<QTreeView>(window.get(), "L1");
    auto* tally = child<QPushButton>(window.get(), "AeroButton1");
    // The tally stores 1 answer with an answer baseline of 1.
    tally->click();
    settle<TallyWindow>();
    ASSERT_EQ(listRow(list, 0).value(1), QStringLiteral("1"));

    list->setCurrentIndex(list->model()->index(0, 0));
    // The correction raises answers to 5 but leaves the baseline at 1, so the next tally with two
    // pages in the history adds 2 − 1 = 1, giving 6.
    countsEditor.answers.push_back(DayCounts{{5, 0, 0, 0, 0, 0}});
    env.dialogs.answerNext(Answer::Ok);
    child<QAction>(list, "correctDay")->trigger();
    settle<TallyWindow>();
    EXPECT_EQ(listRow(list, 0).value(1), QStringLiteral("5"));
    EXPECT_EQ(ledger.readBaselines(Today).values, (Baselines::Values{1, 0, 0, 0}));

    history.visit(Site + QStringLiteral("/q/2"), QStringLiteral("回答成功"), QDateTime(Today, QTime(9, 5)));
    tally->click();
    settle<TallyWindow>();
    EXPECT_EQ(stored(Today), (DayCounts{{6, 0, 0, 0, 0, 0}}));
}

TEST_F(TallyWindowTest, CorrectionCalledOffOrOfNoDayChangesNothing) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    monthtables::addRow(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-3-15"),
                        DayCounts{{1, 2, 3, 4, 5, 6}});
    auto window = start();
    auto* list = child<QTreeView>(window.get(), "L1");
    auto* correct = child<QAction>(list, "correctDay");
    // Each attempt without a day in the selection shows this message, and the editor never opens.
    const QString noDay = QStringLiteral("请先在列表中选中要修改的一天，再点[修改本日数据]。");

    // The blank first row, no row at all, and the totals row are no day's: the dialog does not open.
    list->setCurrentIndex(list->model()->index(0, 0));
    correct->trigger();
    list->setCurrentIndex({});
    correct->trigger();
    child<QPushButton>(window.get(), "AeroButton2")->click();
    settle<TallyWindow>();
    list->setCurrentIndex(list->model()->index(1, 0));
    correct->trigger();
    settle<TallyWindow>();
    EXPECT_EQ(env.dialogs.texts(), (QStringList{noDay, noDay, noDay}));
    EXPECT_TRUE(countsEditor.shownDays.empty());

    const struct {
        const char* name;
        std::optional<DayCounts> entered;
        // Empty answer: the case must end without any confirmation question.
        std::optional<Answer> answer; // none: no question is asked
    } cases[] = {
        {"dialog called off", std::nullopt, std::nullopt},
        {"nothing changed", DayCounts{{1, 2, 3, 4, 5, 6}}, std::nullopt},
        {"question called off", DayCounts{{0, 0, 0, 0, 0, 0}}, Answer::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.dialogs.clear();
        // After the retrieval, row 0 is Today's stored day.
        list->setCurrentIndex(list->model()->index(0, 0));
        countsEditor.answers.push_back(c.entered);
        if (c.answer)
            env.dialogs.answerNext(*c.answer);
        correct->trigger();
        settle<TallyWindow>();
        // Only a real change asks for confirmation; entering the stored values unchanged asks
        // nothing, and none of the three cases alters the stored counts or the listed row.
        EXPECT_EQ(env.dialogs.shown().size(), c.answer ? 1u : 0u);
        EXPECT_EQ(stored(Today), (DayCounts{{1, 2, 3, 4, 5, 6}}));
        EXPECT_EQ(listRow(list, 0).value(1), QStringLiteral("1"));
    }

    // A database that cannot be read says so before any dialog.
    env.dialogs.clear();
    QFile::remove(workDbPath(env.dir.path()));
    correct->trigger();
    settle<TallyWindow>();
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("没有找到程序目录的下数据库文件，本日数据没有更改！\n文件：") +
                          workDbPath(env.dir.path())});
    // The missing-database message comes before the editor would open, so the count of opened
    // dialogs stays at the 3 from the cases above.
    EXPECT_EQ(countsEditor.shownDays.size(), 3u);
}

TEST_F(TallyWindowTest, ClearHistoryAsksSaysWhatHappenedAndResetsTheBaselines) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    // Baselines of 3 for Today; they must survive both a refused and a failed clear.
    ledger.adoptBaselines(Today, {3, 3, 3, 3});
    history.visit(Site + QStringLiteral("/q/1"), QStringLiteral("回答成功"),
                  QDateTime(QDate(2008, 3, 15), QTime(9, 0)));
    auto window = start();
    auto* clear = child<QPushButton>(window.get(), "AeroButton3");

    // Cancel on the question leaves the single history record in place.
    env.dialogs.answerNext(Answer::Cancel);
    clear->click();
    settle<TallyWindow>();
    EXPECT_EQ(history.records.size(), 1u);
    EXPECT_EQ(env.dialogs.shown().size(), 1u);

    env.dialogs.clear();
    // A failed clear shows an advice message instead of the success message and leaves the
    // baselines unchanged, since the history still holds the pages they count.
    history.failWrites = true;
    env.dialogs.answerNext(Answer::Ok);
    clear->click();
    settle<TallyWindow>();
    ASSERT_EQ(env.dialogs.shown().size(), 2u);
    EXPECT_EQ(history.records.size(), 1u);
    EXPECT_NE(env.dialogs.shown()[1].text, QStringLiteral("IE历史记录清除已经完成！"));
    EXPECT_TRUE(env.dialogs.shown()[1].text.contains(QStringLiteral("关闭浏览器")));
    EXPECT_EQ(ledger.readBaselines(Today), (Baselines{{3, 3, 3, 3}, 0}));

    env.dialogs.clear();
    history.failWrites = false;
    env.dialogs.answerNext(Answer::Ok);
    clear->click();
    settle<TallyWindow>();
    // After a successful clear the history is empty, so the baselines drop to zero and the second
    // field becomes 1; every page visited afterwards is counted.
    EXPECT_TRUE(history.records.empty());
    EXPECT_EQ(env.dialogs.texts(),
              (QStringList{QStringLiteral("建议你在每月的最后一天清理IE历史记录会比较好，你确定要清除吗？"),
                           QStringLiteral("IE历史记录清除已经完成！")}));
    // The history starts again from nothing, and so do the baselines: the next tally adds every new page.
    EXPECT_EQ(ledger.readBaselines(Today), (Baselines{{0, 0, 0, 0}, 1}));

    // Baselines that cannot be reset after the history was cleared: the user is told what to do.
    env.dialogs.clear();
    env.dialogs.answerNext(Answer::Ok);
    // With the database removed, the clear still succeeds but the reset does not, so the second
    // message asks the user to run the machine switch later and names error -2147467259.
    QFile::remove(workDbPath(env.dir.path()));
    clear->click();
    settle<TallyWindow>();
    ASSERT_EQ(env.dialogs.texts().size(), 2);
    EXPECT_EQ(env.dialogs.texts().last(),
              QStringLiteral("IE历史记录已经清除，但本机的统计基数没有改变。请稍后点[换机统计初始化]，"
                             "否则下次统计会漏算清除以后浏览的页面！（错误号：-2147467259）\n文件：") +
                  workDbPath(env.dir.path()));
}

TEST_F(TallyWindowTest, MachineSwitchResetsTheBaselinesOnlyOnOk) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    ledger.adoptBaselines(Today, {4, 4, 4, 4});
    // Baselines an earlier version kept in the settings are taken over before the reset, never after it.
    write("LastNum2", QStringLiteral("7"));
    auto window = start();
    auto* switchButton = child<QPushButton>(window.get(), "AeroButton5");
    // Cancel keeps the baselines of 4 and their second field of 0.
    env.dialogs.answerNext(Answer::Cancel);
    switchButton->click();
    settle<TallyWindow>();
    EXPECT_EQ(ledger.readBaselines(Today), (Baselines{{4, 4, 4, 4}, 0}));

    env.dialogs.answerNext(Answer::Ok);
    switchButton->click();
    settle<TallyWindow>();
    EXPECT_EQ(ledger.readBaselines(Today), (Baselines{{0, 0, 0, 0}, 1}));
    EXPECT_EQ(read("LastNum2"), SettingsFile::Missing);
    // The switch changes only the baselines: the last sign-in day stays as it was.
    EXPECT_EQ(read("LastQdDate"), QStringLiteral("2008-3-15"));
    EXPECT_EQ(env.dialogs.texts().last(),
              QStringLiteral("参数已经更改，当你再次统计数据时，本机数据会与库中数据进行累加！"));

    // The other program holds the database: nothing changes, and the user is told.
    env.dialogs.clear();
    env.dialogs.answerNext(Answer::Ok);
    // A second window over the same directory with the short lock wait; the first window is still
    // open, but the instance check does not report another copy, so this one loads too.
    FileLedger impatient(env.dir.path(), ThisComputer, 50);
    TallyWindow held(env.services, history, impatient);
    ASSERT_TRUE(held.load());
    settle<TallyWindow>();
    sqlite3* other = nullptr;
    sqlite3_open(workDbPath(env.dir.path()).toUtf8().constData(), &other);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    held.findChild<QPushButton*>(QStringLiteral("AeroButton5"))->click();
    settle<TallyWindow>();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(env.dialogs.texts().last(),
              QStringLiteral("数据库文件[WorkDB.asa]正被其他程序使用，参数没有更改！请稍等片刻再试。"));
    // The reset before the lock left zeros and 1; the refused switch keeps them exactly.
    EXPECT_EQ(ledger.readBaselines(Today), (Baselines{{0, 0, 0, 0}, 1}));
}

TEST_F(TallyWindowTest, ChatOpensTheAddressForANumberOnly) {
    // A typed number is trimmed and cut at the decimal point, so "123.9" opens 123; text without
    // digits and the empty box open nothing and show one message each.
    const struct {
        const char* typed;
        const char* uin; // nullptr: nothing is opened
    } cases[] = {
        {"1234567890", "1234567890"}, {"  4321  ", "4321"}, {"123.9", "123"}, {"abc", nullptr}, {"", nullptr},
    };
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    auto* box = child<QLineEdit>(window.get(), "Moxet");
    auto* chat = child<QPushButton>(window.get(), "AeroButton6");
    EXPECT_EQ(box->text(), QStringLiteral("输入对方Moxet"));
    // Clicking while the box still holds its hint opens nothing.
    chat->click();
    EXPECT_TRUE(env.shell.opened().isEmpty());
    for (const auto& c : cases) {
        env.dialogs.clear();
        const qsizetype before = env.shell.opened().size();
        box->setText(QString::fromLatin1(c.typed));
        chat->click();
        if (c.uin) {
            ASSERT_EQ(env.shell.opened().size(), before + 1) << c.typed;
            // The chat address carries the number and the site's host, followed by a fixed menu
            // flag.
            EXPECT_EQ(env.shell.opened().last(), QStringLiteral("moxetchat://message/?uin=") +
                                                     QString::fromLatin1(c.uin) +
                                                     QStringLiteral("&Site=ask.vardune.com&Menu=yes"));
            EXPECT_TRUE(env.dialogs.shown().empty());
        } else {
            EXPECT_EQ(env.shell.opened().size(), before) << c.typed;
            EXPECT_EQ(env.dialogs.shown().size(), 1u) << c.typed;
        }
    }
}

TEST_F(TallyWindowTest, MoxetBoxEmptiesOnClickAndRefusesMoreThanTenCharacters) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    window->show();
    auto* box = child<QLineEdit>(window.get(), "Moxet");
    box->setText(QStringLiteral("12345"));
    // A click into the box empties it, so the hint or an old number need not be deleted by hand.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(box->text(), QString());

    // Ten characters are accepted silently; an eleventh typed at the end brings the message,
    // empties the box and moves focus back into it from the chat button.
    box->setText(QStringLiteral("1234567890"));
    EXPECT_TRUE(env.dialogs.shown().empty());
    child<QPushButton>(window.get(), "AeroButton6")->setFocus();
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_1);
    EXPECT_EQ(env.dialogs.texts(), QStringList{QStringLiteral("Moxet号码位数不能大于10位，请重新输入！")});
    EXPECT_EQ(box->text(), QString());
    EXPECT_EQ(window->focusWidget(), box);
}

TEST_F(TallyWindowTest, BoardLinkOpensItsPageThenClosesThePanel) {
    env.dialogs.answerNext(Answer::Cancel);
    auto window = start();
    window->show();
    QPointer<BoardLinksPanel> panel = window->boardLinksPanel();
    ASSERT_TRUE(panel);
    // The announcement link opens its page and leaves the panel open; the board link below it
    // closes the panel after opening its page.
    QWidget* announcement = panel->findChild<QWidget*>(QStringLiteral("dLinkLabel2"));
    ASSERT_NE(announcement, nullptr);
    QTest::mouseClick(announcement, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(env.shell.opened().last(), QStringLiteral("http://static.vardune.com/vardune/editor/askadmin.htm"));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());

    QWidget* board = panel->findChild<QWidget*>(QStringLiteral("dLinkLabel5"));
    ASSERT_NE(board, nullptr);
    // A right click on a board link does nothing: no page opens, and the panel stays.
    QTest::mouseClick(board, Qt::RightButton, {}, QPoint(2, 2));
    EXPECT_TRUE(panel && panel->isVisible());
    QTest::mouseClick(board, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(env.shell.opened().last(), QStringLiteral("http://forum.trellin.com/bv/bi/978670/v.html?ch=vdadmin"));
    // The panel closes by deferred deletion, so posted deletions are processed before the check;
    // the QPointer becomes null once the panel is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!panel || !panel->isVisible());
}

TEST_F(TallyWindowTest, PanelHasTheBoardsInOrderAndClosesByItsButton) {
    env.dialogs.answerNext(Answer::Cancel);
    auto window = start();
    BoardLinksPanel* panel = window->boardLinksPanel();
    ASSERT_NE(panel, nullptr);
    const auto& boards = BoardLinksPanel::boards();
    // Seventeen boards, with two captions checked by position; each board's link must lie below
    // the previous one, so the list order is also the top-to-bottom order.
    ASSERT_EQ(boards.size(), 17u);
    EXPECT_EQ(boards[13].caption, QStringLiteral("职场人际-Trellin讨论技术区"));
    EXPECT_EQ(boards[15].caption, QStringLiteral("地区问题-Trellin技术讨论区"));
    int previousTop = -1;
    for (const auto& board : boards) {
        QWidget* link = panel->findChild<QWidget*>(QString::fromLatin1(board.control));
        ASSERT_NE(link, nullptr) << board.control;
        EXPECT_GT(link->y(), previousTop);
        previousTop = link->y();
    }
    QPointer<BoardLinksPanel> guard = panel;
    // The panel's own close button shares its object name with the window's tally button; it
    // closes the panel and opens no page.
    panel->findChild<QPushButton*>(QStringLiteral("AeroButton1"))->click();
    settle<TallyWindow>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard && guard->isVisible());
    EXPECT_TRUE(env.shell.opened().isEmpty());
}

TEST_F(TallyWindowTest, WhereWindowsCannotBePlacedThePanelOpensInsideTheWidenedWindow) {
    env.dialogs.answerNext(Answer::Cancel);
    auto window = std::make_unique<TallyWindow>(env.services, history, ledger, &countsEditor);
    // Set before load(), so the panel is made a child of the window rather than a separate window.
    window->setBoardLinksInside(true);
    const QSize own = window->size();
    ASSERT_TRUE(window->load());
    window->show();
    QPointer<BoardLinksPanel> panel = window->boardLinksPanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isWindow());
    EXPECT_EQ(panel->window(), window.get());
    EXPECT_TRUE(panel->isVisible());
    // Beside the window's own controls, not over them, and wholly inside the window.
    EXPECT_EQ(panel->geometry().left(), own.width());
    EXPECT_TRUE(window->rect().contains(panel->geometry()));
    EXPECT_EQ(window->width(), own.width() + panel->width());

    QWidget* board = panel->findChild<QWidget*>(QStringLiteral("dLinkLabel5"));
    ASSERT_NE(board, nullptr);
    QTest::mouseClick(board, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(env.shell.opened().last(), QStringLiteral("http://forum.trellin.com/bv/bi/978670/v.html?ch=vdadmin"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the panel is deleted, the window returns to its original size, which is then both its
    // minimum and its maximum.
    EXPECT_FALSE(panel);
    EXPECT_EQ(window->size(), own);
    EXPECT_EQ(window->minimumSize(), own);
    EXPECT_EQ(window->maximumSize(), own);
}

TEST_F(TallyWindowTest, ExitClosesTheWindowAndThePanel) {
    env.dialogs.answerNext(Answer::Cancel);
    auto window = start();
    window->show();
    QPointer<BoardLinksPanel> panel = window->boardLinksPanel();
    bool exited = false;
    QObject::connect(window.get(), &TallyWindow::exitRequested, [&] { exited = true; });
    // The exit button emits exitRequested, hides the window, and closes the panel.
    child<QPushButton>(window.get(), "AeroButton4")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(exited);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(panel && panel->isVisible());
}

// The window's controls in the order Tab visits them, by name (a picker's inner editor counts as the picker).
QStringList tabOrder(QWidget* window) {
    QStringList names;
    // Walks the focus chain once around, starting after the window and stopping back at it;
    // hidden, disabled and click-only controls are skipped.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) || !w->isEnabled())
            continue;
        QWidget* named = w;
        // Climbs to the window's direct child, so a date picker's inner line edit is reported
        // under the picker's name; consecutive repeats are collapsed into one entry.
        while (named->parentWidget() != window)
            named = named->parentWidget();
        if (names.isEmpty() || names.last() != named->objectName())
            names << named->objectName();
    }
    return names;
}

TEST_F(TallyWindowTest, KeyboardFocusStartsOnTheTallyAndTabsTopToBottom) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Focus starts on the tally button, so Enter or Space right after start runs the tally.
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(window.get(), "AeroButton1"));

    // A stray Space presses the focused tally button, never the counting mode's box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle<TallyWindow>();
    EXPECT_FALSE(child<QCheckBox>(window.get(), "C1")->isChecked());
    EXPECT_NE(read("SS"), QStringLiteral("是"));

    // The keyboard stays on the button it pressed, although the button is disabled while its command runs.
    auto* retrieve = child<QPushButton>(window.get(), "AeroButton2");
    retrieve->setFocus();
    QTest::keyClick(retrieve, Qt::Key_Space);
    // The retrieval button is disabled while its command runs, yet focus returns to it afterwards
    // rather than moving on to the next control.
    EXPECT_FALSE(retrieve->isEnabled());
    settle<TallyWindow>();
    EXPECT_EQ(QApplication::focusWidget(), retrieve);

    const QStringList order = tabOrder(window.get());
    const QStringList expected{
        QStringLiteral("C1"),          QStringLiteral("D3"),         QStringLiteral("AeroButton1"),
        QStringLiteral("AeroButton5"), QStringLiteral("D1"),         QStringLiteral("D2"),
        QStringLiteral("AeroButton2"), QStringLiteral("Moxet"),      QStringLiteral("AeroButton6"),
        QStringLiteral("AeroButton3"), QStringLiteral("AeroButton4")};
    // The controls after these (the forum links, the list) follow them.
    ASSERT_GE(order.size(), expected.size());
    // The focus chain has no fixed starting point, so the list is rotated to begin at C1: for
    // example [L1, C1, D3, …] becomes [C1, D3, …, L1], and the list must then come last.
    const qsizetype first = order.indexOf(expected.first());
    ASSERT_GE(first, 0);
    QStringList fromMode = order.mid(first) + order.mid(0, first);
    EXPECT_EQ(fromMode.mid(0, expected.size()), expected);
    EXPECT_EQ(fromMode.last(), QStringLiteral("L1"));
}

// The horizontal centre of the text cursor, in the box's own coordinates, as reported to input
// methods.
int cursorX(const QLineEdit* box) {
    return box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
}

TEST_F(TallyWindowTest, MoxetHintShowsWholeInTheBoxOfItsLayout) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    window->show();
    auto* box = child<QLineEdit>(window.get(), "Moxet");
    // 8300, 5355 twips; 1140 x 300.
    EXPECT_EQ(box->geometry(), QRect(553, 357, 76, 20));
    ASSERT_EQ(box->text(), QStringLiteral("输入对方Moxet"));
    // The line edit scrolls its text only when it does not fit: with the cursor at the end the first
    // character still lies where it lies with the cursor at the start.
    box->setCursorPosition(0);
    const int start = cursorX(box);
    box->setCursorPosition(static_cast<int>(box->text().size()));
    const int end = cursorX(box);
    // Had the text been scrolled, the cursor would move by less than the text's width and would
    // return to a different place at position 0.
    EXPECT_EQ(end - start, box->fontMetrics().horizontalAdvance(box->text()));
    EXPECT_LE(cursorX(box), box->width());
    box->setCursorPosition(0);
    EXPECT_EQ(cursorX(box), start);
}

TEST_F(TallyWindowTest, RetrievalFromTheFirstToTheLastDayAPickerTakes) {
    write("LastQdDate", QStringLiteral("2008-3-15"));
    auto window = start();
    monthtables::addRow(env.dir.path(), QStringLiteral("3月数据"), QStringLiteral("2008-3-13"),
                        DayCounts{{0, 0, 150, 0, 0, 0}});
    auto* d1 = child<QDateEdit>(window.get(), "D1");
    auto* d2 = child<QDateEdit>(window.get(), "D2");
    // The widest range the pickers allow gives one row per day plus the totals row, and no
    // message.
    d1->setDate(d1->minimumDate());
    d2->setDate(d2->maximumDate());
    const qint64 days = d1->minimumDate().daysTo(d2->maximumDate()) + 1;
    child<QPushButton>(window.get(), "AeroButton2")->click();
    settle<TallyWindow>();
    EXPECT_TRUE(env.dialogs.shown().empty());
    auto* list = child<QTreeView>(window.get(), "L1");
    ASSERT_EQ(rowCount(list), days + 1);
    // The row index equals the number of days from the first day, so the seeded day's moves column
    // reads 150.
    EXPECT_EQ(listRow(list, static_cast<int>(d1->minimumDate().daysTo(QDate(2008, 3, 13))))[3], QStringLiteral("150"));
    EXPECT_EQ(listRow(list, static_cast<int>(days))[0], QStringLiteral("数量总计"));
    EXPECT_EQ(child<QProgressBar>(window.get(), "A1")->value(), 150);
    // After the retrieval D1 is set to D2's date, here the last day the picker takes.
    EXPECT_EQ(d1->date(), d2->maximumDate());
    EXPECT_TRUE(child<QPushButton>(window.get(), "AeroButton2")->isEnabled());
}

} // namespace
