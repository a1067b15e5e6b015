/*
 * Drives CounterWindow through start-up, timer ticks, the notification icon, the autostart box,
 * exit and the ways the program ends, with fakes for the browser cache, the autostart folder, the
 * icon and the dialogs, and a real file ledger in a temporary directory or a FakeLedger. The
 * fixture gives each test an empty work database and a written busy animation, then builds the
 * window without loading it, so each test arranges rows, settings or instance flags before calling
 * load(). load() and ticks() settle after every step, so a pass a tick starts has stored before
 * the expectations run. PassHold stops a pass on the worker thread at a chosen count, so a test
 * can act while the pass is still running. The message tests call CounterWindow::failureText
 * directly, with no window.
 */
#include "counterwindow.h"

#include "aniplayer.h"
#include "busyanimation.h"
#include "endsignals.h"
#include "fakeautostart.h"
#include "fakecache.h"
#include "fakeledger.h"
#include "fakenotificationicon.h"
#include "focuschecks.h"
#include "monthtables.h"
#include "settingsfile.h"
#include "tallyfixtures.h"
#include "testenvironment.h"
#include "waiting.h"
#include "workerror.h"

#include "../../assets/aniwriter.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <tuple>

using namespace tallyfixtures;

namespace {

// Expected both when a held lock outlasts BusyPassesBeforeEnd passes and when failureText is given
// ErrorNumber::Timeout, whether from CheckLedger or from SaveCounts.
const QString BusyTooLong = QStringLiteral("数据库文件[WorkDB.asa]被其他程序占用太久，统计数据无法保存！"
                                           "本次的计数仍在浏览器缓存中，下次启动本程序时会计入。");

// What becomes of the counts, in every message that ends the program on the ledger's failure.
const QString NotStored = QStringLiteral("统计数据无法保存，本次的计数仍在浏览器缓存中，下次启动本程序时会计入");

// Holds a pass on the worker thread once it has counted `pages` pages, until released.
class PassHold {
public:
    // The lambda runs with a direct connection, so it runs on the thread that emits countsChanged,
    // the worker, and blocks that thread on m_go after it releases m_arrived. Only the first
    // emission whose recommend count equals pages waits, because the exchange on m_reached lets
    // one caller through. pages is the running total, not the pages of this pass: with 4 already
    // stored, PassHold(counter, 6) stops the pass after its second page.
    PassHold(CacheCounter& counter, int pages) {
        m_connection = QObject::connect(
            &counter, &CacheCounter::countsChanged, &counter,
            [this, pages](int recommend, int) {
                // Any other count, and any later emission that reaches the same count, passes
                // straight through without blocking.
                if (recommend != pages || m_reached.exchange(true))
                    return;
                m_arrived.release();
                m_go.acquire();
            },
            Qt::DirectConnection);
    }
    ~PassHold() {
        // Releasing before disconnecting frees a worker still waiting on m_go when a test ends
        // early, for example after a failed ASSERT.
        release();
        QObject::disconnect(m_connection);
    }
    PassHold(const PassHold&) = delete;
    PassHold& operator=(const PassHold&) = delete;

    // Whether the pass got there.
    bool arrived() { return m_arrived.tryAcquire(1, 20000); }
    void release() {
        // Only the first call gives m_go a permit, so a release in the test and the one in the
        // destructor free the worker once between them.
        if (!m_released.exchange(true))
            m_go.release();
    }

private:
    QMetaObject::Connection m_connection;
    // Receives exactly one permit, when the pass first reaches the count; arrived() waits up to 20
    // seconds to take it, so a second arrived() call would time out and return false.
    QSemaphore m_arrived;
    QSemaphore m_go;
    std::atomic<bool> m_reached{false};
    std::atomic<bool> m_released{false};
};

class CounterWindowTest : public ::testing::Test {
protected:
    TestEnvironment env;
    // Members are built in declaration order, so env exists before the ledger takes its directory.
    FileLedger ledger{env.dir.path(), ThisComputer, ShortBusyMs};
    FakeCache cache;
    FakeAutostart autostart;
    FakeNotificationIcon icon;
    // Declared last, so it is destroyed first, before the cache, ledger, autostart and icon it was
    // handed.
    std::unique_ptr<CounterWindow> form;

    void SetUp() override {
        env.installEmptyWorkDb();
        // The animation file must exist before the window is built; the start-up test expects Ani1
        // to play exactly this path.
        ASSERT_TRUE(aniwriter::writeFile(env.path(QStringLiteral("busy.ani")).toStdString(), aniwriter::busyAni()));
        form = std::make_unique<CounterWindow>(env.services, cache, ledger, autostart, icon);
    }
    QString db() const { return env.path(QStringLiteral("WorkDB.asa")); }
    template <typename T> T* child(const char* name) const {
        // Looks the widget up by object name; a missing one is recorded as a failure that carries
        // the name.
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void writeIni(const QByteArray& text) const {
        QFile ini(env.path(QStringLiteral("qdsetup.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Writes raw bytes, so the settings file has whatever encoding the test gives.
        ini.write(text);
    }
    // The start-up, and what its work on the ledger came to.
    bool load() {
        // Returns false for a refused start and also for one that form->load() accepted but that
        // the ledger work it started then ended, such as a missing database.
        const bool loaded = form->load();
        settle<CounterWindow>();
        return loaded && !form->ending();
    }
    // Ticks of the timer, each waited for as the user would wait between them.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            // Settling after each tick lets a pass that the tick started finish and store before
            // the next tick; the tests use ticks(20) for one pass.
            form->timerTick();
            settle<CounterWindow>();
        }
    }
    // The ticks that start a pass, which goes on after they return.
    void startPass() {
        // Unlike ticks(), nothing is settled here, so the pass is still on the worker when this
        // returns; the assertion checks that a pass really began.
        for (int i = 0; i < CacheCounter::TicksPerPass; ++i)
            form->timerTick();
        ASSERT_TRUE(form->busy());
    }
    void addPages(int count) {
        // Numbering from 1 gives each page its own qid, so addPages(3) adds three distinct Pending
        // entries with qid 1, 2 and 3.
        for (int i = 1; i <= count; ++i)
            cache.add(Pending + QStringLiteral("?qid=%1").arg(i));
    }
    int pagesInCache() const { return static_cast<int>(cache.entries.size()); }
    QString readTjAuto() const {
        SettingsFile settings;
        // Reads the file on each call, so it sees what the window has written to disk.
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        return settings.read(QStringLiteral("Setup"), QStringLiteral("TjAuto"));
    }
    // The item of the notification icon's menu that reads `text`.
    QAction* menuItem(const QString& text) const {
        // Records a failure and returns null when there is no menu, or no item whose text matches
        // exactly.
        EXPECT_NE(icon.menu, nullptr);
        if (icon.menu) {
            for (QAction* action : icon.menu->actions()) {
                if (action->text() == text)
                    return action;
            }
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }
    // Brings the window up from the notification icon and waits until it takes keys.
    void bringUp() {
        icon.press(IconMouse::LeftButtonUp);
        // The focus and key tests need the window to be active before they send keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

TEST_F(CounterWindowTest, StartUpShowsTheDayAndEndsInTheNotificationArea) {
    // The row's 7 and 2 must come out on both labels and in the icon's tip.
    monthtables::addRow(env.dir.path(), Table, DayText, DayCounts{{0, 0, 0, 0, 7, 2}});
    ASSERT_TRUE(load());

    EXPECT_EQ(child<QLabel>("ShowNum1")->text(), QStringLiteral("推荐数量： 7"));
    EXPECT_EQ(child<QLabel>("ShowNum2")->text(), QStringLiteral("加精数量： 2"));
    EXPECT_EQ(child<QLabel>("Label1")->text(), QStringLiteral("统计中"));
    EXPECT_EQ(child<QCheckBox>("AutoEXE")->text(), QStringLiteral("开机自动启动本程序          "));
    EXPECT_EQ(child<QPushButton>("AeroButton2")->text(), QStringLiteral("最小化"));
    EXPECT_EQ(child<QPushButton>("AeroButton1")->text(), QStringLiteral("退 出"));
    EXPECT_EQ(form->size(), QSize(178, 123));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Pennalux"));

    auto* ani = child<BusyAnimation>("Ani1");
    EXPECT_EQ(ani->fileName(), env.path(QStringLiteral("busy.ani")));
    EXPECT_TRUE(ani->isPlaying());
    EXPECT_EQ(form->counter().day(), Day);
    // In the notification area Timer1 runs out only when the first pass is due.
    EXPECT_TRUE(form->timer().isActive());
    // Hidden in the notification area, the timer wakes once per pass instead of once per tick.
    EXPECT_EQ(form->timer().interval(), CacheCounter::TicksPerPass * CounterWindow::TickMs);

    EXPECT_TRUE(icon.shown);
    EXPECT_EQ(icon.tip, QStringLiteral("Pennalux中\n推荐数量： 7\n加精数量： 2"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(env.dialogs.shown().empty());
}

TEST_F(CounterWindowTest, SecondCopyIsRefused) {
    // Without an answer from the running copy, the second start shows one plain message and starts
    // neither the icon nor the timer.
    env.instance.anotherRunning = true;
    EXPECT_FALSE(form->load());
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text, QStringLiteral("程序已经在运行！"));
    EXPECT_EQ(env.dialogs.shown()[0].caption, QStringLiteral("Pennalux"));
    EXPECT_EQ(env.dialogs.shown()[0].icon, MessageIcon::None);
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), Table), -1);
    EXPECT_FALSE(icon.shown);
    EXPECT_FALSE(form->timer().isActive());
}

// A second start whose running copy answers says nothing; asked, the running copy shows its window out of the
// notification area.
TEST_F(CounterWindowTest, ASecondStartHandsOverToTheRunningCopy) {
    env.instance.anotherRunning = true;
    env.instance.runningCopyAnswers = true;
    EXPECT_FALSE(form->load());
    EXPECT_EQ(env.instance.showRequests, 1);
    EXPECT_TRUE(env.dialogs.shown().empty());

    // Clearing the flag and building a new window stands for the copy that was already running;
    // askThisCopyToShow is the request a second start sends to it.
    env.instance.anotherRunning = false;
    form = std::make_unique<CounterWindow>(env.services, cache, ledger, autostart, icon);
    ASSERT_TRUE(load());
    ASSERT_FALSE(form->isVisible());
    env.instance.askThisCopyToShow();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(CounterWindowTest, ALockThatCannotBeMadeIsToldWithItsCause) {
    // The instance's own failure text is shown unchanged, as the only message, and the timer never
    // starts.
    env.instance.failureText = QStringLiteral("无法建立锁文件[/data/pennalux.lock]（所在的磁盘已满），程序无法启动！");
    EXPECT_FALSE(form->load());
    EXPECT_EQ(env.dialogs.texts(), QStringList{env.instance.failureText});
    EXPECT_FALSE(form->timer().isActive());
}

TEST_F(CounterWindowTest, MissingDatabaseEndsTheStartUp) {
    // Removed after SetUp, so form->load() itself succeeds and the missing file is found by the
    // ledger work that follows; load() then reports false.
    ASSERT_TRUE(QFile::remove(db()));
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    EXPECT_FALSE(load());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("没有找到程序目录的下数据库文件，统计数据无法进行保存！\n文件：") + db()});
    EXPECT_FALSE(child<BusyAnimation>("Ani1")->isPlaying());
    EXPECT_FALSE(icon.shown);
    EXPECT_FALSE(form->timer().isActive());
}

// A trigger planted on the day's month table would empty November at the first stored count: the start-up refuses
// the file before anything is stored, and the counted pages stay in the cache.
TEST_F(CounterWindowTest, ADatabaseHoldingObjectsItDidNotMakeEndsTheStartUp) {
    // Both rows are added before the trigger exists, so they go in without firing it; afterwards
    // each table still holds one row and the page stays in the cache, so nothing was stored.
    monthtables::addRow(env.dir.path(), QStringLiteral("11月数据"), QStringLiteral("2007-11-2"));
    monthtables::addRow(env.dir.path(), Table, QStringLiteral("2008-3-1"));
    execSql(db(), QStringLiteral("CREATE TRIGGER wipe AFTER INSERT ON [3月数据] BEGIN DELETE FROM [11月数据]; END"));
    cache.add(Pending + QStringLiteral("?qid=1"));
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    EXPECT_FALSE(load());
    EXPECT_EQ(ended.count(), 1);
    // NotStored is joined into the message here and in the other failure messages, so changing its
    // wording changes every one of them.
    EXPECT_EQ(env.dialogs.texts(),
              QStringList{
                  QStringLiteral("数据库文件[WorkDB.asa]中有不是本程序建立的触发器、视图或其他对象，为保护统计数据，") +
                  NotStored +
                  QStringLiteral("！请按说明书（README）“Where your counts are”一节检查这个文件，删除这些对象后再试。"
                                 "（错误号：-2146762485）\n文件：") +
                  db()});
    EXPECT_FALSE(form->timer().isActive());
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), QStringLiteral("11月数据")), 1);
    EXPECT_EQ(monthtables::rowCount(env.dir.path(), Table), 1);
    EXPECT_EQ(pagesInCache(), 1);
}

// The first start writes the entry, as a tick of the box would; later starts show whether an entry starts this
// program, whatever the setting says, and change neither.
TEST_F(CounterWindowTest, TheBoxSaysWhetherTheSessionStartsTheProgram) {
    // An entry that points to another place counts as not starting this program: the box stays
    // clear and the entry is left as it was.
    const QString elsewhere = QStringLiteral("/opt/old place/pennalux");
    enum class Entry { None, ThisProgram, Elsewhere };
    const struct {
        const char* name;
        QByteArray ini; // empty: no settings file
        Entry entry;
        bool failing;
        bool ticked;
        Entry entryAfter;
        const char* setting;
        const char* message; // nullptr: none
    } cases[] = {
        {"first start", {}, Entry::None, false, true, Entry::ThisProgram, "是", nullptr},
        {"first start, other settings", "[Setup]\r\nLastNum1=4\r\n", Entry::None, false, true, Entry::ThisProgram, "是",
         nullptr},
        {"first start, entry cannot be written",
         {},
         Entry::None,
         true,
         false,
         Entry::None,
         "否",
         "无法设置开机自动启动本程序：自动启动文件夹无法写入。"},
        {"是 with the entry", "[setup]\r\nTjAuto=\xCA\xC7\r\n", Entry::ThisProgram, false, true, Entry::ThisProgram,
         "是", nullptr},
        {"是 without an entry", "[Setup]\r\nTjAuto=\xCA\xC7\r\n", Entry::None, false, false, Entry::None, "是",
         nullptr},
        {"是 with an entry for another place", "[Setup]\r\nTjAuto=\xCA\xC7\r\n", Entry::Elsewhere, false, false,
         Entry::Elsewhere, "是", nullptr},
        {"否 with the entry", "[Setup]\r\nTjAuto=\xB7\xF1\r\n", Entry::ThisProgram, false, true, Entry::ThisProgram,
         "否", nullptr},
        {"否 without an entry", "[Setup]\r\nTjAuto=\xB7\xF1\r\n", Entry::None, false, false, Entry::None, "否",
         nullptr},
        {"是 with the entry, nothing writable", "[Setup]\r\nTjAuto=\xCA\xC7\r\n", Entry::ThisProgram, true, true,
         Entry::ThisProgram, "是", nullptr},
    };
    // The box follows only whether an entry for this program's path exists. A setting is written
    // only on a first start, and a failing folder gives a message only when the start-up tries to
    // write an entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own environment, autostart, icon and ledger, which shadow the
        // fixture's, so files and entries never carry from one case to the next.
        TestEnvironment env;
        env.installEmptyWorkDb();
        if (!c.ini.isEmpty()) {
            QFile ini(env.path(QStringLiteral("qdsetup.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(c.ini);
        }
        // Builds the map a case expects: empty, or one "Pennalux" entry holding this program's
        // path or the other place.
        const auto entries = [&](Entry entry) {
            QMap<QString, QString> map;
            if (entry != Entry::None)
                map[QStringLiteral("Pennalux")] = entry == Entry::ThisProgram ? env.location.filePath() : elsewhere;
            return map;
        };
        FakeAutostart autostart;
        autostart.entries = entries(c.entry);
        autostart.failing = c.failing;
        FakeNotificationIcon icon;
        FileLedger ledger(env.dir.path(), ThisComputer);
        CounterWindow window(env.services, cache, ledger, autostart, icon);
        ASSERT_TRUE(window.load());
        settle<CounterWindow>();

        EXPECT_EQ(window.findChild<QCheckBox*>(QStringLiteral("AutoEXE"))->isChecked(), c.ticked);
        EXPECT_EQ(autostart.entries, entries(c.entryAfter));
        SettingsFile settings;
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        EXPECT_EQ(settings.read(QStringLiteral("Setup"), QStringLiteral("TjAuto")), QString::fromUtf8(c.setting));
        EXPECT_EQ(env.dialogs.texts(), c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{});
    }
}

TEST_F(CounterWindowTest, ClickingTheBoxWritesTheEntryAndTheSetting) {
    // The box is clicked only after the icon shows the window, since a hidden window takes no
    // clicks.
    writeIni("[Setup]\r\nTjAuto=\xB7\xF1\r\n");
    ASSERT_TRUE(load());
    icon.press(IconMouse::LeftButtonUp);
    auto* box = child<QCheckBox>("AutoEXE");
    ASSERT_FALSE(box->isChecked());

    QTest::mouseClick(box, Qt::LeftButton);
    // Each click changes the entry and the setting together.
    EXPECT_EQ(autostart.entries, (QMap<QString, QString>{{QStringLiteral("Pennalux"), env.location.filePath()}}));
    EXPECT_EQ(readTjAuto(), QStringLiteral("是"));

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(autostart.entries.isEmpty());
    EXPECT_EQ(readTjAuto(), QStringLiteral("否"));

    // Moved to another folder and ticked again: the entry holds the new path.
    env.location.setDirectory(env.path(QStringLiteral("moved")));
    // The path is read from env.location at the moment of the click, not at start-up.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(autostart.entries.value(QStringLiteral("Pennalux")), env.path(QStringLiteral("moved/program")));
    EXPECT_EQ(readTjAuto(), QStringLiteral("是"));
}

// Where no autostart folder can be written, the box and the setting say what the session will really do.
TEST_F(CounterWindowTest, ABoxClickThatChangesNoEntryPutsTheBoxBack) {
    const struct {
        const char* name;
        QByteArray ini;
        bool tickedAfter;
        const char* setting;
        const char* message;
    } cases[] = {
        {"ticking", "[Setup]\r\nTjAuto=\xB7\xF1\r\n", false, "否",
         "无法设置开机自动启动本程序：自动启动文件夹无法写入。"},
        {"clearing", "[Setup]\r\nTjAuto=\xCA\xC7\r\n", true, "是",
         "无法取消开机自动启动本程序：自动启动文件夹无法写入。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.installEmptyWorkDb();
        FakeAutostart autostart;
        // A case that should end up ticked starts with the entry, so its click tries to clear the
        // box rather than tick it.
        if (c.tickedAfter)
            autostart.entries[QStringLiteral("Pennalux")] = env.location.filePath();
        {
            QFile ini(env.path(QStringLiteral("qdsetup.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(c.ini);
        }
        FakeNotificationIcon icon;
        FileLedger ledger(env.dir.path(), ThisComputer);
        CounterWindow window(env.services, cache, ledger, autostart, icon);
        ASSERT_TRUE(window.load());
        settle<CounterWindow>();
        icon.press(IconMouse::LeftButtonUp);
        auto* box = window.findChild<QCheckBox*>(QStringLiteral("AutoEXE"));
        // Set only after load(), so the start-up itself meets a working folder and only the click
        // fails.
        autostart.failing = true;

        QTest::mouseClick(box, Qt::LeftButton);
        // The box goes back to what the entry really is, the setting keeps the old value, and
        // exactly one message names the failed direction.
        EXPECT_EQ(box->isChecked(), c.tickedAfter);
        SettingsFile settings;
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        EXPECT_EQ(settings.read(QStringLiteral("Setup"), QStringLiteral("TjAuto")), QString::fromUtf8(c.setting));
        EXPECT_EQ(env.dialogs.texts(), QStringList{QString::fromUtf8(c.message)});
    }
}

TEST_F(CounterWindowTest, OnlyALeftClickOnTheIconRestores) {
    ASSERT_TRUE(load());
    // Right-button, middle-button and double-click releases all leave the window hidden; only
    // LeftButtonUp shows it.
    for (const IconMouse other : {IconMouse::RightButtonUp, IconMouse::MiddleButtonUp, IconMouse::DoubleClick}) {
        icon.press(other);
        EXPECT_FALSE(form->isVisible());
    }
    icon.press(IconMouse::LeftButtonUp);
    EXPECT_TRUE(form->isVisible());
    // The icon stays through both showing and minimising; only the ending of the program hides it.
    EXPECT_TRUE(icon.shown); // the icon stays while the window is shown

    QTest::mouseClick(child<QPushButton>("AeroButton2"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(icon.shown);
    icon.press(IconMouse::LeftButtonUp);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(CounterWindowTest, RestoredWindowTakesKeysOnTheMinimiseButtonAndTabsTopToBottom) {
    ASSERT_TRUE(load());
    icon.press(IconMouse::LeftButtonUp);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* box = child<QCheckBox>("AutoEXE");
    const bool ticked = box->isChecked();
    // Copies taken before the key, so the comparison shows that the Space changed neither the box
    // nor the entries.
    const auto entries = autostart.entries;
    // A stray Space never changes the start with the session.
    EXPECT_EQ(QApplication::focusWidget(), child<QPushButton>("AeroButton2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(box->isChecked(), ticked);
    EXPECT_EQ(autostart.entries, entries);

    QStringList order;
    // Walks the focus chain from the window back round to itself, keeping only widgets that accept
    // Tab and are visible inside the window; the order must run box, minimise, exit.
    for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(form.get()))
            order << w->objectName();
    }
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("AutoEXE"), QStringLiteral("AeroButton2"), QStringLiteral("AeroButton1")}));
}

TEST_F(CounterWindowTest, CountsOfAnyLengthShowWholeFromTheirPlace) {
    monthtables::addRow(env.dir.path(), Table, DayText, DayCounts{});
    ASSERT_TRUE(load());
    auto* recommends = child<QLabel>("ShowNum1");
    auto* featured = child<QLabel>("ShowNum2");
    const QPoint recommendsAt = recommends->pos();
    const QPoint featuredAt = featured->pos();
    // Counts from 0 up to seven digits, each stored directly and then shown by a pass.
    for (const int count : {0, 7, 9999, 99999, 1234567}) {
        // The pass shows the day's stored counts, whoever stored them.
        writeCounts(env.dir.path(), {count, count});
        ticks(20);
        for (QLabel* label : {recommends, featured}) {
            const QString text = label->text();
            EXPECT_TRUE(text.endsWith(QString::number(count))) << text.toStdString();
            // Each label must be wide enough for its text, end inside the window and keep its
            // place.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->width()) << count;
            EXPECT_LT(label->geometry().right(), form->width()) << count;
        }
        EXPECT_EQ(recommends->pos(), recommendsAt);
        EXPECT_EQ(featured->pos(), featuredAt);
        // Counts that fit keep the window's own font.
        if (count <= 9999) {
            EXPECT_EQ(recommends->font().pointSizeF(), 9) << count;
        }
    }
}

TEST_F(CounterWindowTest, WithoutANotificationAreaMinimisingKeepsTheWindowReachable) {
    // With no notification area the start-up leaves the window shown but minimised on the task
    // bar.
    icon.hasArea = false;
    ASSERT_TRUE(load());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    // The icon is made all the same, to wait for an area.
    EXPECT_TRUE(icon.shown);
    EXPECT_TRUE(form->waitingForArea());
}

// Started with the session, the counter may come up before the panel that holds the notification area.
TEST_F(CounterWindowTest, TheWindowGoesIntoANotificationAreaThatAppearsLater) {
    icon.hasArea = false;
    ASSERT_TRUE(load());
    const int addsBefore = icon.addCalls;
    // One full interval passes with still no area, and the window is not hidden by that tick.
    QTest::qWait(form->timer().interval() + 200);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());

    icon.hasArea = true;
    // Timer1's next tick finds it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 3 * form->timer().interval()));
    EXPECT_TRUE(icon.shown);
    EXPECT_GT(icon.addCalls, addsBefore);
    EXPECT_FALSE(form->waitingForArea());
    icon.press(IconMouse::LeftButtonUp);
    EXPECT_TRUE(form->isVisible());
}

// Hidden in the notification area, the program wakes once per pass: Timer1 runs out when the pass is due and
// stops while it runs, and the busy animation stops until the window is shown again.
TEST_F(CounterWindowTest, InTheNotificationAreaOnlyThePassesWakeTheProgram) {
    // One pass's worth of ticks in milliseconds, the interval the hidden window waits between
    // passes.
    const int passInterval = CacheCounter::TicksPerPass * CounterWindow::TickMs;
    ASSERT_TRUE(load());
    addPages(2);
    auto* animation = child<BusyAnimation>("Ani1");
    ASSERT_NE(animation->player(), nullptr);
    // While the window is hidden, the animation's player stops ticking.
    EXPECT_TRUE(waitUntil([&] { return !animation->player()->isTicking(); }, 5000));
    EXPECT_EQ(form->timer().interval(), passInterval);

    // What Timer1 does when it runs out: the seconds it ran for, at once.
    form->timerTick(form->timer().interval() / CounterWindow::TickMs);
    EXPECT_TRUE(form->busy());
    // The timer is stopped while a pass runs and starts again with the full interval once it has
    // stored.
    EXPECT_FALSE(form->timer().isActive());
    settle<CounterWindow>();
    // The two Pending pages are stored as 2 in the first count.
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{2, 0}));
    EXPECT_TRUE(form->timer().isActive());
    EXPECT_EQ(form->timer().interval(), passInterval);

    // Brought up, the window plays its animation; put away again, it stops, and the pass clock goes on as it was.
    bringUp();
    EXPECT_TRUE(waitUntil([&] { return animation->player()->isTicking(); }, 5000));
    // Minimising does not restart or shorten the pass clock; the interval stays a whole pass.
    form->minimise();
    EXPECT_TRUE(waitUntil([&] { return !animation->player()->isTicking(); }, 5000));
    EXPECT_EQ(form->timer().interval(), passInterval);
}

// Waiting on the task bar for a notification area, Timer1 ticks every second to look for one; found, it waits
// for the pass that is due next, the seconds already ticked counted.
TEST_F(CounterWindowTest, TheOneSecondLookForANotificationAreaEndsWhenOneIsFound) {
    icon.hasArea = false;
    ASSERT_TRUE(load());
    addPages(1);
    // While looking for an area the interval is one tick, and tickCount counts each look toward
    // the next pass.
    EXPECT_EQ(form->timer().interval(), CounterWindow::TickMs);
    ticks(5);
    EXPECT_EQ(form->timer().interval(), CounterWindow::TickMs);
    EXPECT_EQ(form->counter().tickCount(), 5);

    icon.hasArea = true;
    ticks(1);
    EXPECT_FALSE(form->waitingForArea());
    EXPECT_FALSE(form->isVisible());
    // Worked: 5 ticks plus the one that found the area make 6, so the wait is TicksPerPass - 6
    // ticks; timerTick(left - 1) is one short, and the last tick starts the pass.
    const int left = CacheCounter::TicksPerPass - 6;
    EXPECT_EQ(form->timer().interval(), left * CounterWindow::TickMs);
    form->timerTick(left - 1);
    EXPECT_FALSE(form->busy());
    form->timerTick(1);
    EXPECT_TRUE(form->busy());
    settle<CounterWindow>();
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{1, 0}));
    // After that pass the interval is back to a whole pass.
    EXPECT_EQ(form->timer().interval(), CacheCounter::TicksPerPass * CounterWindow::TickMs);
}

TEST_F(CounterWindowTest, AWindowTheUserBroughtUpStaysWhenTheAreaAppears) {
    icon.hasArea = false;
    ASSERT_TRUE(load());
    // The user brings the window up from the task bar before an area exists; finding the area
    // later must not hide it.
    form->showNormal();
    icon.hasArea = true;
    form->lookForNotificationArea();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->waitingForArea());
    // The next minimising puts it into the area.
    QTest::mouseClick(child<QPushButton>("AeroButton2"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(icon.shown);
}

TEST_F(CounterWindowTest, ExitAsksAndOnlyOkEndsTheProgram) {
    ASSERT_TRUE(load());
    icon.press(IconMouse::LeftButtonUp);
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);

    // Cancel leaves everything running and the window shown; only Ok emits programEnded, once, and
    // hides the icon and the window and stops the timer.
    env.dialogs.answerNext(Answer::Cancel);
    QTest::mouseClick(child<QPushButton>("AeroButton1"), Qt::LeftButton);
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text, QStringLiteral("你确定要退出实时统计吗？"));
    EXPECT_EQ(env.dialogs.shown()[0].caption, QStringLiteral("退出确认对话框"));
    // The exit confirmation is asked as a question, not shown as a plain message.
    EXPECT_TRUE(env.dialogs.shown()[0].question);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->timer().isActive());
    EXPECT_TRUE(icon.shown);

    env.dialogs.answerNext(Answer::Ok);
    QTest::mouseClick(child<QPushButton>("AeroButton1"), Qt::LeftButton);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(icon.shown);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->timer().isActive());
}

TEST_F(CounterWindowTest, TheIconMenuShowsTheWindowAndExitsAsTheExitButtonDoes) {
    ASSERT_TRUE(load());
    QStringList items;
    // Reads the menu straight after start-up: three items in this order.
    for (const QAction* action : icon.menu->actions())
        items << action->text();
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("显示窗口"), QStringLiteral("开机自动启动本程序"), QStringLiteral("退出")}));
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);

    menuItem(QStringLiteral("显示窗口"))->trigger();
    EXPECT_TRUE(form->isVisible());
    // The menu item restores the window fully, not minimised.
    EXPECT_FALSE(form->isMinimized());

    env.dialogs.answerNext(Answer::Cancel);
    menuItem(QStringLiteral("退出"))->trigger();
    ASSERT_EQ(env.dialogs.shown().size(), 1u);
    EXPECT_EQ(env.dialogs.shown()[0].text, QStringLiteral("你确定要退出实时统计吗？"));
    EXPECT_EQ(env.dialogs.shown()[0].caption, QStringLiteral("退出确认对话框"));
    EXPECT_TRUE(env.dialogs.shown()[0].question);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(form->timer().isActive());
    EXPECT_TRUE(icon.shown);

    // Asked from the hidden window too.
    QTest::mouseClick(child<QPushButton>("AeroButton2"), Qt::LeftButton);
    env.dialogs.answerNext(Answer::Ok);
    menuItem(QStringLiteral("退出"))->trigger();
    // Two questions in all, the cancelled one and this one, so the hidden window asks too.
    EXPECT_EQ(env.dialogs.shown().size(), 2u);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(icon.shown);
    EXPECT_FALSE(form->timer().isActive());
}

TEST_F(CounterWindowTest, TheMenuItemAndTheBoxSayTheSameAndDoTheSame) {
    ASSERT_TRUE(load());
    auto* box = child<QCheckBox>("AutoEXE");
    QAction* item = menuItem(QStringLiteral("开机自动启动本程序"));
    // After a first start the entry exists, so both the box and the menu item start checked.
    ASSERT_TRUE(item->isCheckable());
    ASSERT_TRUE(box->isChecked());
    EXPECT_TRUE(item->isChecked());
    const QMap<QString, QString> entry{{QStringLiteral("Pennalux"), env.location.filePath()}};

    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(autostart.entries.isEmpty());
    EXPECT_EQ(readTjAuto(), QStringLiteral("否"));

    icon.press(IconMouse::LeftButtonUp);
    // The box can be clicked only while the window is shown, hence the icon press first.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(autostart.entries, entry);
    EXPECT_EQ(readTjAuto(), QStringLiteral("是"));

    // A change from the menu that fails puts the item back with the box, and says so as the box does.
    autostart.failing = true;
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(autostart.entries, entry);
    EXPECT_EQ(readTjAuto(), QStringLiteral("是"));
    EXPECT_EQ(env.dialogs.texts(), QStringList{QStringLiteral("无法取消开机自动启动本程序：自动启动文件夹无法写入。")});
}

TEST_F(CounterWindowTest, TheIconsTipFollowsTheCounts) {
    writeCounts(env.dir.path(), {4, 1});
    ASSERT_TRUE(load());
    EXPECT_EQ(icon.tip, QStringLiteral("Pennalux中\n推荐数量： 4\n加精数量： 1"));
    addPages(3);
    // Worked: 4 + three Pending pages gives 7 in the first count, and 1 + one Recommend page gives
    // 2 in the second.
    cache.add(Recommend + QStringLiteral("?qid=9"));
    ticks(20);
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{7, 2}));
    EXPECT_EQ(icon.tip, QStringLiteral("Pennalux中\n推荐数量： 7\n加精数量： 2"));
}

// Escape, wherever the focus is, puts the window where the minimise button puts it: into the notification area,
// or onto the task bar while there is none.
TEST_F(CounterWindowTest, EscapeHidesTheWindowAsTheMinimiseButtonDoes) {
    // Run with and without an area, each with a fresh window built against the same fakes.
    for (const bool area : {true, false}) {
        SCOPED_TRACE(area ? "notification area" : "no notification area");
        icon.hasArea = area;
        // The window that goes clears the icon's handlers: it goes before the next one sets them.
        form.reset();
        form = std::make_unique<CounterWindow>(env.services, cache, ledger, autostart, icon);
        ASSERT_TRUE(load());
        // Visible, minimised, icon shown: the three facts that tell where the window went.
        const auto state = [&] { return std::make_tuple(form->isVisible(), form->isMinimized(), icon.shown); };
        bringUp();
        QTest::mouseClick(child<QPushButton>("AeroButton2"), Qt::LeftButton);
        const auto minimised = state();
        // With an area the window is hidden and not minimised; without one it stays visible and
        // minimised on the task bar; the icon is shown in both.
        EXPECT_EQ(minimised, std::make_tuple(!area, !area, true));
        // Escape from each focusable control must give the state the button gave, and from AutoEXE
        // it must not toggle the box.
        for (const char* name : {"AutoEXE", "AeroButton2", "AeroButton1"}) {
            SCOPED_TRACE(name);
            bringUp();
            auto* control = child<QWidget>(name);
            control->setFocus();
            const bool ticked = child<QCheckBox>("AutoEXE")->isChecked();
            QTest::keyClick(control, Qt::Key_Escape);
            EXPECT_EQ(state(), minimised);
            EXPECT_EQ(child<QCheckBox>("AutoEXE")->isChecked(), ticked);
        }
        // Escape never asks the exit question.
        EXPECT_TRUE(env.dialogs.shown().empty());
        form.reset();
    }
}

// However the window comes up, the first key goes to the minimise button, even when the focus was elsewhere when it
// went: the window's focus is where it puts the keys once the desktop makes it active.
TEST_F(CounterWindowTest, TheFocusStartsOnTheMinimiseButton) {
    enum class Way { IconClick, MenuItem, TaskBar };
    for (const Way way : {Way::IconClick, Way::MenuItem, Way::TaskBar}) {
        // The way is printed as its number in the trace.
        SCOPED_TRACE(int(way));
        icon.hasArea = way != Way::TaskBar;
        form.reset();
        form = std::make_unique<CounterWindow>(env.services, cache, ledger, autostart, icon);
        ASSERT_TRUE(load());
        bringUp();
        // Focus is put on the exit button before minimising, so the test shows that focus is reset
        // rather than kept.
        child<QPushButton>("AeroButton1")->setFocus();
        ASSERT_EQ(form->focusWidget(), child<QPushButton>("AeroButton1"));
        form->minimise();
        switch (way) {
        case Way::IconClick:
            icon.press(IconMouse::LeftButtonUp);
            break;
        case Way::MenuItem:
            menuItem(QStringLiteral("显示窗口"))->trigger();
            break;
        case Way::TaskBar:
            ASSERT_TRUE(form->isMinimized());
            // The task-bar way runs with no area, so the window is only minimised, and showNormal
            // stands for the user restoring it from the task bar.
            form->showNormal();
            break;
        }
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->focusWidget(), child<QPushButton>("AeroButton2"));
    }
}

// Each control that takes the focus looks different while it has it.
TEST_F(CounterWindowTest, EveryFocusableControlShowsItsFocus) {
    ASSERT_TRUE(load());
    bringUp();
    // Helpers from focuschecks.h; the three tab stops are the same three as in the tab order test.
    const QStringList focusable = tabStops(*form);
    ASSERT_EQ(focusable.size(), 3);
    expectFocusShown(*form, focusable);
}

// A file system that stops answering holds the pass, never the window: it follows the user meanwhile.
TEST_F(CounterWindowTest, TheWindowAnswersWhileAPassWaitsForTheFileSystem) {
    ASSERT_TRUE(load());
    addPages(3);
    QSemaphore listing;
    QSemaphore answer;
    std::atomic<bool> blocked{false};
    // Runs on the worker during the pass's listing: it signals that the listing began, then blocks
    // up to 10 seconds on answer; blocked tells the main thread the listing is still held.
    cache.onList = [&] {
        blocked = true;
        listing.release();
        answer.tryAcquire(1, 10000);
        blocked = false;
    };
    startPass();
    ASSERT_TRUE(listing.tryAcquire(1, 20000));

    icon.press(IconMouse::LeftButtonUp);
    EXPECT_TRUE(form->isVisible());
    bool timerRan = false;
    // A zero-delay timer that runs proves the window thread's event loop is free while the pass is
    // held.
    QTimer::singleShot(0, form.get(), [&] { timerRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 5000));
    QTest::mouseClick(child<QPushButton>("AeroButton2"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    // Ticks while the pass waits start no other pass.
    for (int i = 0; i < 2 * CacheCounter::TicksPerPass; ++i)
        form->timerTick();
    // listCalls stays 0 while the one listing is held and becomes 1 after it is released, so none
    // of the extra ticks started another pass.
    EXPECT_TRUE(blocked);
    EXPECT_EQ(cache.listCalls, 0);

    answer.release();
    settle<CounterWindow>();
    EXPECT_EQ(cache.listCalls, 1);
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{3, 0}));
    EXPECT_EQ(child<QLabel>("ShowNum1")->text(), QStringLiteral("推荐数量： 3"));
    EXPECT_TRUE(env.dialogs.shown().empty());
}

TEST_F(CounterWindowTest, TheLabelsFollowTheRunningPass) {
    writeCounts(env.dir.path(), {4, 0});
    ASSERT_TRUE(load());
    addPages(5);
    // Worked: 4 already stored plus two of the five pages reaches 6, where the pass is held.
    PassHold hold(form->counter(), 6);
    startPass();
    ASSERT_TRUE(hold.arrived());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return child<QLabel>("ShowNum1")->text() == QStringLiteral("推荐数量： 6"); }, 5000));
    hold.release();
    settle<CounterWindow>();
    // After release all five pages are counted: 4 + 5 = 9.
    EXPECT_EQ(child<QLabel>("ShowNum1")->text(), QStringLiteral("推荐数量： 9"));
}

TEST_F(CounterWindowTest, ExitConfirmedDuringAPassStoresWhatWasCountedThenEnds) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    addPages(5);
    // The pass is held after two of the five pages, the moment the user confirms exit.
    PassHold hold(form->counter(), 2);
    startPass();
    ASSERT_TRUE(hold.arrived());

    // The user clicks Exit and confirms while the pass walks the cache.
    env.dialogs.answerNext(Answer::Ok);
    form->askToExit();
    // Confirmed mid-pass, the window is ending and hidden and the icon is gone, but programEnded
    // waits for the store.
    EXPECT_TRUE(form->ending());
    EXPECT_FALSE(icon.shown);
    EXPECT_FALSE(form->isVisible());
    // The program ends only after the pass has stored.
    EXPECT_EQ(ended.count(), 0);
    hold.release();
    settle<CounterWindow>();

    EXPECT_EQ(env.dialogs.texts(), QStringList{QStringLiteral("你确定要退出实时统计吗？")});
    // The walk stopped where the window asked it to; what it had counted is stored and deleted.
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{2, 0}));
    // Worked: the walk stopped after 2 of 5 pages, so 2 were stored and deleted and 3 stay in the
    // cache.
    EXPECT_EQ(pagesInCache(), 3);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(form->timer().isActive());
}

TEST_F(CounterWindowTest, EndSignalDuringAPassStoresWhatWasCountedThenEndsWithoutAsking) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    // EndSignals turns SIGTERM into its received signal on the window thread, which calls
    // endWithoutAsking: the same path as a confirmed exit, with no question.
    EndSignals endSignals({SIGTERM});
    ASSERT_TRUE(endSignals.installed());
    QObject::connect(&endSignals, &EndSignals::received, form.get(), &CounterWindow::endWithoutAsking);
    addPages(5);
    PassHold hold(form->counter(), 2);
    startPass();
    ASSERT_TRUE(hold.arrived());
    std::raise(SIGTERM);
    // The signal is handled through the event loop, so the test waits until the window is ending.
    ASSERT_TRUE(waitUntil([&] { return form->ending(); }));
    EXPECT_EQ(ended.count(), 0);
    hold.release();
    settle<CounterWindow>();

    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{2, 0}));
    EXPECT_EQ(pagesInCache(), 3);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(icon.shown);
}

// A pass that a file system or a server holds is not waited for: the end signal is answered within a second,
// and what the pass counted stays in the cache for the next start.
TEST_F(CounterWindowTest, EndSignalIsAnsweredWhileAPassCannotFinish) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    addPages(5);
    PassHold hold(form->counter(), 2);
    startPass();
    ASSERT_TRUE(hold.arrived());

    form->endWithoutAsking();
    // The pass is never released first, yet programEnded comes: the window ends after its grace
    // time while the pass is still busy, stores nothing and leaves all five pages in the cache.
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_TRUE(form->busy());
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{0, 0}));
    EXPECT_EQ(pagesInCache(), 5);
    EXPECT_LE(CounterWindow::EndSignalGraceMs, 1000);
    // Releasing the held worker afterwards lets the pass finish; it emits no second programEnded
    // and shows no message.
    hold.release();
    settle<CounterWindow>();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(env.dialogs.shown().empty());
}

TEST_F(CounterWindowTest, EndingWithoutAskingBetweenPassesEndsAtOnce) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);

    form->endWithoutAsking();

    // Between passes the end is synchronous: programEnded has already been emitted when the call
    // returns.
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_FALSE(icon.shown);
    EXPECT_FALSE(form->timer().isActive());
}

TEST_F(CounterWindowTest, SaveRequestCutsThePassShortAndTheProgramGoesOn) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    addPages(5);
    PassHold hold(form->counter(), 2);
    startPass();
    ASSERT_TRUE(hold.arrived());
    // Cut short at 2 of 5, the pass stores those 2 and the program keeps running.
    form->cutPassShort();
    hold.release();
    settle<CounterWindow>();

    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{2, 0}));
    EXPECT_FALSE(form->ending());
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(form->timer().isActive());

    ticks(20);
    // The next pass counts the remaining 3, giving 5, and empties the cache.
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{5, 0}));
    EXPECT_EQ(pagesInCache(), 0);
}

TEST_F(CounterWindowTest, BusyDatabaseShowsNothingAndTheProgramGoesOn) {
    ASSERT_TRUE(load());
    cache.add(Pending + QStringLiteral("?qid=1"));
    {
        // The write lock is held for one pass's worth of ticks; that pass fails as busy without a
        // message and keeps its page.
        HeldLock lock(env.dir.path(), "BEGIN IMMEDIATE");
        ticks(20);
    }
    EXPECT_TRUE(env.dialogs.shown().empty());
    EXPECT_FALSE(form->ending());
    EXPECT_TRUE(form->timer().isActive());
    EXPECT_TRUE(child<BusyAnimation>("Ani1")->isPlaying());
    EXPECT_EQ(pagesInCache(), 1);

    ticks(20);
    // Once the lock is gone the next pass stores the page and the label follows.
    EXPECT_EQ(storedCounts(env.dir.path()), (Counts{1, 0}));
    EXPECT_EQ(child<QLabel>("ShowNum1")->text(), QStringLiteral("推荐数量： 1"));
    EXPECT_EQ(pagesInCache(), 0);
}

// A database that cannot be written (read-only, a full disk, a server that takes no writes) is waited for however
// long it lasts: said once without keeping the counter waiting, the pages kept in the cache, and stored once
// as soon as it takes writes again.
TEST_F(CounterWindowTest, ADatabaseThatCannotBeWrittenIsToldOnceAndWaitedFor) {
    // The shared middle of the three notices; each case adds its cause before it and its advice
    // and error number after it.
    const QString waiting =
        QStringLiteral("统计数据暂时无法保存，计数仍在浏览器缓存中，程序会一直等待，能够写入时自动保存");
    const struct {
        std::int32_t number;
        QString text;
    } cases[] = {
        {ErrorNumber::NotWritable,
         QStringLiteral("统计数据服务器不接受写入（只读的或备用的服务器，或没有写入的权限），") + waiting +
             QStringLiteral("！请与服务器的管理员联系。（错误号：-2147217911）")},
        {ErrorNumber::DiskFull, QStringLiteral("统计数据服务器的磁盘已满，") + waiting +
                                    QStringLiteral("！请与服务器的管理员联系。（错误号：-2147024784）")},
        // A right the server's administrator has yet to grant.
        {ErrorNumber::PermissionDenied,
         QStringLiteral(
             "统计数据服务器不允许本程序登录所用的角色使用统计数据服务器上（登录的默认方案）（没有读取、写入或"
             "建立它的权限），") +
             waiting +
             QStringLiteral("！请与服务器的管理员联系，请他按说明书（README）“A team on one server”一节授予权限。"
                            "（错误号：-2147024891）")},
    };
    for (const auto& c : cases) {
        // Each case has a new FakeLedger and window, and the dialogs and the cache are cleared, so
        // the notice counts start at zero.
        FakeLedger server;
        form = std::make_unique<CounterWindow>(env.services, cache, server, autostart, icon);
        env.dialogs.clear();
        cache.entries.clear();
        ASSERT_TRUE(load());
        QSignalSpy ended(form.get(), &CounterWindow::programEnded);
        cache.add(Pending + QStringLiteral("?qid=1"));
        // With 1000 the server keeps refusing through all the ticks below; failNext with 0 later
        // lets the next pass store.
        server.failNext(c.number, 1000);

        // Two passes more than a held lock is allowed, yet the refusal gives one notice and never
        // ends the program.
        ticks(20 * (CacheCounter::BusyPassesBeforeEnd + 2));

        ASSERT_EQ(env.dialogs.shown().size(), 1u) << c.number;
        // Shown as a notice, so the counter is not kept waiting on it.
        EXPECT_TRUE(env.dialogs.shown().front().notice);
        EXPECT_EQ(env.dialogs.shown().front().text, c.text);
        EXPECT_EQ(ended.count(), 0);
        EXPECT_TRUE(form->timer().isActive());
        EXPECT_EQ(pagesInCache(), 1);

        server.failNext(c.number, 0);
        ticks(20);
        // The one kept page is stored as 1 recommend once the server takes writes.
        EXPECT_EQ(server.days.at(Day).counts[DayColumn::Recommends], 1);
        EXPECT_EQ(pagesInCache(), 0);

        // Told again when it comes back after the database took writes.
        cache.add(Pending + QStringLiteral("?qid=2"));
        server.failNext(c.number, 1000);
        ticks(40);
        // A second notice: the refusal came back after a successful store.
        EXPECT_EQ(env.dialogs.shown().size(), 2u);
        server.failNext(c.number, 0);
        ticks(20);
        EXPECT_EQ(server.days.at(Day).counts[DayColumn::Recommends], 2);
        form.reset();
    }
}

TEST_F(CounterWindowTest, DatabaseBusyTooLongEndsWithItsReason) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    cache.add(Pending + QStringLiteral("?qid=1"));
    // Held for the rest of the test, so every pass below finds the database locked.
    HeldLock lock(env.dir.path(), "BEGIN IMMEDIATE");

    // BusyPassesBeforeEnd - 1 passes are met without a word; the next one shows BusyTooLong and
    // ends the program, with the page still in the cache.
    ticks(20 * (CacheCounter::BusyPassesBeforeEnd - 1));
    EXPECT_TRUE(env.dialogs.shown().empty());
    ticks(20);

    ASSERT_EQ(env.dialogs.texts(), QStringList{BusyTooLong});
    EXPECT_EQ(env.dialogs.shown().front().caption, QStringLiteral("Pennalux"));
    EXPECT_FALSE(child<BusyAnimation>("Ani1")->isPlaying());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(pagesInCache(), 1);
}

TEST_F(CounterWindowTest, DatabaseFailureDuringAPassStopsTheAnimationAndEnds) {
    ASSERT_TRUE(load());
    QSignalSpy ended(form.get(), &CounterWindow::programEnded);
    cache.add(Pending + QStringLiteral("?qid=1"));
    // Removed after a successful start-up, so it is the next pass's save that finds the file
    // missing.
    ASSERT_TRUE(QFile::remove(db()));

    ticks(20);

    EXPECT_EQ(env.dialogs.texts(),
              QStringList{QStringLiteral("数据库文件[WorkDB.asa]无法打开（被移走、删除或改名），") + NotStored +
                          QStringLiteral("！请把它放回原处后再启动本程序。（错误号：-2147467259）\n文件：") + db()});
    EXPECT_FALSE(child<BusyAnimation>("Ani1")->isPlaying());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(form->timer().isActive());
    EXPECT_EQ(pagesInCache(), 1);
}

// Notes whether the work database was free of every lock when each message was shown.
class LockProbingDialogs : public ScriptedDialogs {
public:
    explicit LockProbingDialogs(QString dir) : m_dir(std::move(dir)) {}
    void inform(const QString& text, const QString& caption, MessageIcon icon) override {
        // Notes whether the database is locked at the moment each message is shown, then shows it
        // as usual.
        lockedWhenShown.push_back(databaseLocked(m_dir));
        ScriptedDialogs::inform(text, caption, icon);
    }
    std::vector<bool> lockedWhenShown;

private:
    QString m_dir;
};

TEST(CounterWindowMessages, AreShownWithNoConnectionLeftOpen) {
    const struct {
        const char* name;
        bool failAtStartUp;
    } cases[] = {{"day row at start-up", true}, {"save", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.installEmptyWorkDb();
        monthtables::addRow(env.dir.path(), Table, DayText);
        LockProbingDialogs dialogs(env.dir.path());
        // Built by hand to put LockProbingDialogs in place of the environment's own dialogs.
        Services services{dialogs, env.clock, env.shell, env.instance, env.location};
        FakeCache cache;
        FakeAutostart autostart;
        FakeNotificationIcon icon;
        FileLedger ledger(env.dir.path(), ThisComputer, ShortBusyMs);
        CounterWindow window(services, cache, ledger, autostart, icon);
        if (c.failAtStartUp) {
            monthtables::emptyValue(env.dir.path(), Table, DayText, DayColumn::Recommends);
            // load() still returns true: the empty value is found by ledger work that runs later
            // and ends the program through ending().
            ASSERT_TRUE(window.load());
            settle<CounterWindow>();
        } else {
            ASSERT_TRUE(window.load());
            settle<CounterWindow>();
            monthtables::emptyValue(env.dir.path(), Table, DayText, DayColumn::Recommends);
            cache.add(Pending + QStringLiteral("?qid=1"));
            for (int i = 0; i < 20; ++i)
                window.timerTick();
            settle<CounterWindow>();
        }
        EXPECT_TRUE(window.ending());
        EXPECT_EQ(dialogs.texts(),
                  QStringList{QStringLiteral("数据库中今天的数量是空的，") + NotStored +
                              QStringLiteral("！请修复数据库文件[WorkDB.asa]后再启动本程序。（错误号：94）\n文件：") +
                              workDbPath(env.dir.path())});
        // One message, shown with no lock left on the database.
        EXPECT_EQ(dialogs.lockedWhenShown, std::vector<bool>{false});
    }
}

// Each failure that has a sentence gets it, whichever routine met it, with its number and the file; the others
// keep their routine's own text and number. A damaged file is never said to be missing.
TEST(CounterWindowMessages, EachFailureHasASentenceTheUserCanActOn) {
    // Each expected text that names the file ends with onFile, a new line, "文件：" and this path.
    const QString file = QStringLiteral("/home/li/.local/share/vardune/WorkDB.asa");
    const QString onFile = QStringLiteral("\n文件：") + file;
    const QString noDatabase = QStringLiteral("没有找到程序目录的下数据库文件，统计数据无法进行保存！") + onFile;
    // Failures without a sentence of their own give their routine's text and number followed by
    // this request to get in touch.
    const QString tail = QStringLiteral(" ，请与我联系，以便解决问题！") + onFile;
    const QString damaged =
        QStringLiteral("数据库文件[WorkDB.asa]已经损坏，不是可以使用的数据库，") + NotStored +
        QStringLiteral("！请关闭本程序和Tallowmere，按说明书（README）“Restore a damaged database”一节把它改名保存，"
                       "再启动本程序，程序会放一个新的空数据库。（错误号：-2147024885）") +
        onFile;
    const struct {
        CounterStep routine;
        std::int32_t number;
        QString text;
    } cases[] = {
        {CounterStep::CheckLedger, ErrorNumber::CannotOpen, noDatabase},
        {CounterStep::CheckLedger, ErrorNumber::ObjectMissing, noDatabase},
        {CounterStep::CheckLedger, ErrorNumber::DatabaseDamaged, damaged},
        {CounterStep::CheckLedger, ErrorNumber::BadTableLayout,
         QStringLiteral("数据库中有保存库的栏目不对（缺少、改名或顺序不同），") + NotStored +
             QStringLiteral("！程序启动时已经说明是哪一个；请检查数据库文件[WorkDB.asa]后再试。（错误号：3265）") +
             onFile},
        {CounterStep::CheckLedger, ErrorNumber::Timeout, BusyTooLong},
        {CounterStep::CheckLedger, ErrorNumber::OutOfMemory, QStringLiteral("建库时的错误：7") + tail},
        {CounterStep::LoadDay, ErrorNumber::CannotOpen, noDatabase},
        {CounterStep::LoadDay, ErrorNumber::DatabaseDamaged, damaged},
        {CounterStep::LoadDay, ErrorNumber::TypeMismatch,
         QStringLiteral("数据库中今天的数量不是数字，") + NotStored +
             QStringLiteral("！请修复数据库文件[WorkDB.asa]后再启动本程序。（错误号：13）") + onFile},
        {CounterStep::LoadDay, ErrorNumber::TableMissing, QStringLiteral("建天数据错误：-2147217887") + tail},
        {CounterStep::SaveCounts, ErrorNumber::CannotOpen,
         QStringLiteral("数据库文件[WorkDB.asa]无法打开（被移走、删除或改名），") + NotStored +
             QStringLiteral("！请把它放回原处后再启动本程序。（错误号：-2147467259）") + onFile},
        {CounterStep::SaveCounts, ErrorNumber::Overflow,
         QStringLiteral("今天有一项数量超出了可以保存的最大值，") + NotStored +
             QStringLiteral("！请检查这一天保存的数据。（错误号：6）") + onFile},
        {CounterStep::SaveCounts, ErrorNumber::StatementRefused,
         QStringLiteral("数据库没有接受本次的数量（可能是磁盘已满），") + NotStored +
             QStringLiteral("！请检查磁盘空间。（错误号：-2147217900）") + onFile},
        {CounterStep::SaveCounts, ErrorNumber::ServerLoginRefused,
         QStringLiteral("统计数据服务器拒绝登录，") + NotStored +
             QStringLiteral("！请检查设置文件[qdsetup.ini]中的 WorkDbServer 和密码文件（~/.pgpass）后再试。")},
        {CounterStep::SaveCounts, ErrorNumber::Timeout, BusyTooLong},
        {CounterStep::CheckLedger, ErrorNumber::DatabaseIsLink,
         QStringLiteral("数据库文件[WorkDB.asa]是一个符号链接，为保护统计数据，程序不通过链接打开它，") + NotStored +
             QStringLiteral("！请把链接换成真正的数据库文件后再试。（错误号：-2147024215）") + onFile},
        {CounterStep::SaveCounts, ErrorNumber::ForeignObjects,
         QStringLiteral("数据库文件[WorkDB.asa]中有不是本程序建立的触发器、视图或其他对象，为保护统计数据，") +
             NotStored +
             QStringLiteral("！请按说明书（README）“Where your counts are”一节检查这个文件，删除这些对象后再试。"
                            "（错误号：-2146762485）") +
             onFile},
        // About the settings, not the file.
        {CounterStep::CheckLedger, ErrorNumber::SchemaNameTooLong,
         QStringLiteral("设置文件[qdsetup.ini]中的 WorkDbSchema 超过了统计数据服务器允许的名称长度（一般最多 63 "
                        "个字节，一个汉字占 3 个字节；服务器会把更长的名称截短，可能与别人的名称相同），") +
             NotStored + QStringLiteral("！请把它改短后再试。（错误号：-2147024690）")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CounterWindow::failureText({c.routine, c.number}, file), c.text)
            << static_cast<int>(c.routine) << " " << c.number;
    // A ledger on a server has no file to name.
    EXPECT_EQ(CounterWindow::failureText({CounterStep::LoadDay, ErrorNumber::TableMissing}),
              QStringLiteral("建天数据错误：-2147217887 ，请与我联系，以便解决问题！"));
    // A schema on a server that another role made is named with its owner; a newer layout is named where it is.
    LedgerPlace squatted;
    // The owner, the schema and the role used to log in all come from refusal, and the message
    // names them in that order.
    squatted.onServer = true;
    squatted.schema = QStringLiteral("li_wei");
    squatted.refusal = SchemaRefusal{squatted.schema, QStringLiteral("zhang_min"), QStringLiteral("li_wei"), {}};
    const QString refused =
        CounterWindow::failureText({CounterStep::CheckLedger, ErrorNumber::SchemaOfAnotherRole}, squatted);
    EXPECT_TRUE(refused.startsWith(
        QStringLiteral("统计数据服务器上的方案[li_wei]属于角色[zhang_min]，不是本程序登录所用的角色[li_wei]的。")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(NotStored));
    EXPECT_TRUE(refused.endsWith(QStringLiteral("（错误号：-2147024713）"))) << refused.toStdString();
    EXPECT_EQ(CounterWindow::failureText({CounterStep::SaveCounts, ErrorNumber::LayoutTooNew}, file),
              QStringLiteral("数据库文件[WorkDB.asa]是更新版本的程序写入的，格式比本程序新，为保护统计数据，本程序既不"
                             "读取也不写入它，") +
                  NotStored + QStringLiteral("！请把本程序更新到最新版本后再试。（错误号：-2147023746）") + onFile);
}

TEST(EndSignals, DeliverTheSignalOnTheWindowThreadAndRestoreTheHandler) {
    struct sigaction before = {};
    // Reads the SIGHUP handler in place before EndSignals is made, to compare after it is
    // destroyed.
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    {
        EndSignals endSignals({SIGHUP});
        ASSERT_TRUE(endSignals.installed());
        QSignalSpy received(&endSignals, &EndSignals::received);
        std::raise(SIGHUP);
        ASSERT_TRUE(received.wait(5000));
        // The received signal carries the signal number and is delivered through the event loop,
        // so the spy has to wait.
        EXPECT_EQ(received.takeFirst().at(0).toInt(), SIGHUP);
    }
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    // Destroying EndSignals puts back the handler that was there before.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(CounterWindowTest, DragFormMovesOnEveryOtherReportWithTheLeftButtonAlone) {
    // Called directly with positions and buttons, so no loading or shown window is needed.
    form->move(100, 100);
    const struct {
        QPoint position;
        Qt::MouseButtons buttons;
        QPoint windowAfter;
    } steps[] = {
        {{10, 10}, Qt::NoButton, {100, 100}},
        {{15, 12}, Qt::LeftButton, {105, 102}},                   // moves
        {{20, 14}, Qt::LeftButton, {105, 102}},                   // only recorded
        {{26, 17}, Qt::LeftButton, {111, 105}},                   // moves again
        {{30, 20}, Qt::LeftButton | Qt::RightButton, {111, 105}}, // both buttons: no move
        {{40, 20}, Qt::RightButton, {111, 105}},
        {{45, 22}, Qt::LeftButton, {111, 105}}, // the flag was left at 1 by the last move
        {{50, 25}, Qt::LeftButton, {116, 108}},
    };
    for (const auto& s : steps) {
        // Worked: (10,10) with no button is recorded; (15,12) moves the window by (5,2) to
        // (105,102); (20,14) is only recorded; (26,17) moves it by (6,3) from (20,14) to
        // (111,105). Both buttons, or the right one alone, move nothing.
        form->dragStripMoved(s.position, s.buttons);
        EXPECT_EQ(form->pos(), s.windowAfter) << s.position.x() << "," << s.position.y();
    }
}

TEST_F(CounterWindowTest, DraggingTheStripMovesTheWindowWithThePointer) {
    ASSERT_TRUE(load());
    icon.press(IconMouse::LeftButtonUp);
    form->move(200, 150);
    auto* strip = child<QLabel>("Label2");
    // The pointer comes onto the strip, is pressed, then goes right and down in steps; each report says where
    // it is over the strip at that moment.
    QPoint pointer = form->pos() + QPoint(20, 10);
    // The pointer arrives over the strip with no button, so the first position is recorded before
    // the press.
    QMouseEvent arrive(QEvent::MouseMove, QPointF(20, 10), QPointF(pointer), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(strip, &arrive);
    QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    for (int i = 0; i < 6; ++i) {
        pointer += QPoint(7, 3);
        // Each local position is taken against where the window is now, as the strip would report
        // it after each move.
        const QPoint local = pointer - form->pos();
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(pointer), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
    }
    // Worked: six steps of (7,3) add up to (42,18), and (200,150) + (42,18) = (242,168), so the
    // window follows the pointer all the way.
    EXPECT_EQ(form->pos(), QPoint(242, 168));
    // The strip tracks the mouse, so it receives move reports as the pointer goes over it.
    EXPECT_TRUE(strip->hasMouseTracking());
}

} // namespace
