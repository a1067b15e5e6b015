#include "counterwindow.h"

#include "autostart.h"
#include "busyanimation.h"
#include "counterpictures.h"
#include "databasemessages.h"
#include "dialogs.h"
#include "notificationicon.h"
#include "programlocation.h"
#include "screenunits.h"
#include "services.h"
#include "singleinstance.h"
#include "workerror.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

namespace {

// The window's texts.
const QString RecommendLabel = QStringLiteral("推荐数量： ");
const QString FeaturedLabel = QStringLiteral("加精数量： ");
const QString CountingSign = QStringLiteral("统计中");
const QString AutoExeCaption = QStringLiteral("开机自动启动本程序          ");
const QString MinimiseCaption = QStringLiteral("最小化");
const QString ExitCaption = QStringLiteral("退 出");
const QString AlreadyRunningText = QStringLiteral("程序已经在运行！");
const QString ExitQuestion = QStringLiteral("你确定要退出实时统计吗？");
const QString ExitCaptionText = QStringLiteral("退出确认对话框");
const QString TrayTip = QStringLiteral("Pennalux中");
const QString ShowWindowItem = QStringLiteral("显示窗口");
const QString StartWithSessionItem = QStringLiteral("开机自动启动本程序");
const QString ExitItem = QStringLiteral("退出");
const QString Yes = QStringLiteral("是");
const QString No = QStringLiteral("否");
const QString SetupSection = QStringLiteral("Setup");
const QString AutoKey = QStringLiteral("TjAuto");
const QString AutostartNotSetText = QStringLiteral("无法设置开机自动启动本程序：自动启动文件夹无法写入。");
const QString AutostartNotClearedText = QStringLiteral("无法取消开机自动启动本程序：自动启动文件夹无法写入。");

const QString NoDatabaseText = QStringLiteral("没有找到程序目录的下数据库文件，统计数据无法进行保存！");
const QString ContactText = QStringLiteral(" ，请与我联系，以便解决问题！");
const QString BusyTooLongText = QStringLiteral("数据库文件[WorkDB.asa]被其他程序占用太久，统计数据无法保存！"
                                               "本次的计数仍在浏览器缓存中，下次启动本程序时会计入。");
// What becomes of the counts when the program ends on a failure: they stay in the browser's cache.
const QString NotStored = QStringLiteral("统计数据无法保存，本次的计数仍在浏览器缓存中，下次启动本程序时会计入");
const QString OtherProgram = QStringLiteral("Tallowmere");
// What becomes of the counts while the database cannot be written: the program keeps them and stores them later.
const QString WaitingToStore =
    QStringLiteral("统计数据暂时无法保存，计数仍在浏览器缓存中，程序会一直等待，能够写入时自动保存");

// The message for each routine's failures: the first row that fits is shown. A row without a routine or a
// number fits any. A numbered text is followed by the error number: with the request to get in touch for the
// failures that have no sentence of their own, in brackets after the others; `withFile` adds the database's file.
struct FailureMessage {
    std::optional<CounterStep> routine;
    std::optional<std::int32_t> number;
    QString text;
    enum { Plain, Contact, Numbered } numbering;
    bool withFile;
};
const FailureMessage FailureMessages[] = {
    {{}, ErrorNumber::Timeout, BusyTooLongText, FailureMessage::Plain, false},
    {{},
     ErrorNumber::ServerLoginRefused,
     DatabaseMessages::serverLoginRefused(NotStored),
     FailureMessage::Plain,
     false},
    {{},
     ErrorNumber::DatabaseDamaged,
     DatabaseMessages::damaged(NotStored, OtherProgram),
     FailureMessage::Numbered,
     true},
    {{}, ErrorNumber::BadTableLayout, DatabaseMessages::misshapen(NotStored), FailureMessage::Numbered, true},
    {{}, ErrorNumber::DatabaseIsLink, DatabaseMessages::databaseIsLink(NotStored), FailureMessage::Numbered, true},
    {{}, ErrorNumber::ForeignObjects, DatabaseMessages::foreignObjects(NotStored), FailureMessage::Numbered, true},
    {{},
     ErrorNumber::SchemaNameTooLong,
     DatabaseMessages::schemaNameTooLong(NotStored),
     FailureMessage::Numbered,
     false},
    {{},
     ErrorNumber::NullValue,
     QStringLiteral("数据库中今天的数量是空的，") + NotStored +
         QStringLiteral("！请修复数据库文件[WorkDB.asa]后再启动本程序。"),
     FailureMessage::Numbered,
     true},
    {{},
     ErrorNumber::TypeMismatch,
     QStringLiteral("数据库中今天的数量不是数字，") + NotStored +
         QStringLiteral("！请修复数据库文件[WorkDB.asa]后再启动本程序。"),
     FailureMessage::Numbered,
     true},
    {{},
     ErrorNumber::Overflow,
     QStringLiteral("今天有一项数量超出了可以保存的最大值，") + NotStored +
         QStringLiteral("！请检查这一天保存的数据。"),
     FailureMessage::Numbered,
     true},
    {{},
     ErrorNumber::ChangeRefused,
     QStringLiteral("数据库没有接受本次的数量（可能是磁盘已满），") + NotStored + QStringLiteral("！请检查磁盘空间。"),
     FailureMessage::Numbered,
     true},
    {{},
     ErrorNumber::StatementRefused,
     QStringLiteral("数据库没有接受本次的数量（可能是磁盘已满），") + NotStored + QStringLiteral("！请检查磁盘空间。"),
     FailureMessage::Numbered,
     true},
    {CounterStep::CheckLedger, ErrorNumber::CannotOpen, NoDatabaseText, FailureMessage::Plain, true},
    {CounterStep::CheckLedger, ErrorNumber::ObjectMissing, NoDatabaseText, FailureMessage::Plain, true},
    {CounterStep::CheckLedger, {}, QStringLiteral("建库时的错误："), FailureMessage::Contact, true},
    {CounterStep::LoadDay, ErrorNumber::CannotOpen, NoDatabaseText, FailureMessage::Plain, true},
    {CounterStep::LoadDay, ErrorNumber::ObjectMissing, NoDatabaseText, FailureMessage::Plain, true},
    {CounterStep::LoadDay, {}, QStringLiteral("建天数据错误："), FailureMessage::Contact, true},
    {CounterStep::SaveCounts, ErrorNumber::CannotOpen,
     QStringLiteral("数据库文件[WorkDB.asa]无法打开（被移走、删除或改名），") + NotStored +
         QStringLiteral("！请把它放回原处后再启动本程序。"),
     FailureMessage::Numbered, true},
    {CounterStep::SaveCounts, {}, QStringLiteral("保存数据时的错误："), FailureMessage::Contact, true},
};

using ScreenUnits::songTi9;
using ScreenUnits::twipsRect;
constexpr auto px = ScreenUnits::twips;

// Room kept between a count's text and the window's right edge, over the skin's border.
constexpr int CountRightMargin = 3;

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

CounterWindow::CounterWindow(Services& services, CacheService& cache, Ledger& ledger, Autostart& autostart,
                             NotificationIcon& icon, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_services(services), m_autostart(autostart), m_icon(icon),
      m_counter(cache, services.clock, siteBaseUrlIn(services.location.directory()), ledger) {
    setWindowTitle(Caption);
    setWindowIcon(CounterPictures::icon());
    setFixedSize(px(2670), px(1845));
    m_skin = CounterPictures::skin(size());
    buildControls();
    buildIconMenu();

    connect(&m_timer, &QTimer::timeout, this, [this] { timerTick(m_timer.interval() / TickMs); });
    m_endDeadline.setSingleShot(true);
    connect(&m_endDeadline, &QTimer::timeout, this, [this] {
        // The running pass did not finish in time: the program ends without it.
        m_endAnnounced = true;
        emit programEnded();
    });
    // The worker thread's counts arrive in the window's queue, in the order they were sent.
    connect(&m_counter, &CacheCounter::countsChanged, this, &CounterWindow::showCounts);
    connect(&m_startUp, &QFutureWatcher<StepResult>::finished, this, &CounterWindow::startUpDone);
    connect(&m_pass, &QFutureWatcher<PassResult>::finished, this, &CounterWindow::passDone);
    connect(m_minimiseButton, &QPushButton::clicked, this, &CounterWindow::minimise);
    connect(m_exitButton, &QPushButton::clicked, this, &CounterWindow::askToExit);
    connect(m_startWithSessionBox, &QCheckBox::clicked, this, &CounterWindow::startWithSessionClicked);
    m_icon.setMouseHandler([this](IconMouse event) { iconPressed(event); });
}

CounterWindow::~CounterWindow() {
    m_icon.setMouseHandler({});
    m_icon.setContextMenu(nullptr);
    // The worker uses the counter: it goes first.
    m_counter.stopWalking();
    m_startUp.waitForFinished();
    m_pass.waitForFinished();
}

void CounterWindow::buildControls() {
    m_busyAnimation = new BusyAnimation(this);
    m_busyAnimation->setObjectName(QStringLiteral("Ani1"));
    m_busyAnimation->setGeometry(twipsRect(240, 400, 495, 375));
    m_busyAnimation->setPanelBorder(0);
    m_busyAnimation->setBackColor(0x00FFFFFFu);

    m_recommendLabel = new QLabel(this);
    m_recommendLabel->setObjectName(QStringLiteral("ShowNum1"));
    m_recommendLabel->setGeometry(twipsRect(1080, 435, 1185, 180));
    setTextColour(m_recommendLabel, QColor(0, 0, 192));

    m_featuredLabel = new QLabel(this);
    m_featuredLabel->setObjectName(QStringLiteral("ShowNum2"));
    m_featuredLabel->setGeometry(twipsRect(1080, 765, 1185, 180));
    setTextColour(m_featuredLabel, QColor(192, 64, 0));
    showCounts(0, 0);

    m_countingSign = new QLabel(CountingSign, this);
    m_countingSign->setObjectName(QStringLiteral("Label1"));
    m_countingSign->setGeometry(twipsRect(230, 820, 540, 180));
    setTextColour(m_countingSign, QColor(0, 192, 0));
    m_countingSign->adjustSize();

    m_startWithSessionBox = new QCheckBox(AutoExeCaption, this);
    m_startWithSessionBox->setObjectName(QStringLiteral("AutoEXE"));
    m_startWithSessionBox->setGeometry(twipsRect(360, 1080, 2055, 255));
    m_startWithSessionBox->setFont(songTi9(false));
    m_startWithSessionBox->setAutoFillBackground(true);
    QPalette boxPalette = m_startWithSessionBox->palette();
    boxPalette.setColor(QPalette::Window, Qt::white);
    boxPalette.setColor(QPalette::WindowText, Qt::black);
    m_startWithSessionBox->setPalette(boxPalette);
    m_startWithSessionBox->setChecked(false);

    m_minimiseButton = new QPushButton(MinimiseCaption, this);
    m_minimiseButton->setObjectName(QStringLiteral("AeroButton2"));
    m_minimiseButton->setGeometry(twipsRect(120, 1440, 1095, 300));
    m_minimiseButton->setFont(songTi9(false));

    m_exitButton = new QPushButton(ExitCaption, this);
    m_exitButton->setObjectName(QStringLiteral("AeroButton1"));
    m_exitButton->setGeometry(twipsRect(1440, 1440, 1095, 300));
    m_exitButton->setFont(songTi9(false));

    // The drag strip lies over the top of the skin; it takes the pointer's presses so that the moves of a drag
    // keep coming to it, and tracks the pointer without a button too, to know where a drag starts.
    m_dragStrip = new QLabel(this);
    m_dragStrip->setObjectName(QStringLiteral("Label2"));
    m_dragStrip->setGeometry(twipsRect(0, 0, 2655, 375));
    m_dragStrip->setMouseTracking(true);
    m_dragStrip->installEventFilter(this);
    m_dragStrip->raise();

    // Top to bottom, left to right, as the window reads.
    setTabOrder(m_startWithSessionBox, m_minimiseButton);
    setTabOrder(m_minimiseButton, m_exitButton);
    m_minimiseButton->setFocus();
}

void CounterWindow::buildIconMenu() {
    m_iconMenu = new QMenu(this);
    m_iconMenu->setObjectName(QStringLiteral("IconMenu"));
    m_iconMenu->addAction(ShowWindowItem, this, &CounterWindow::showWindow);
    m_startWithSessionItem = m_iconMenu->addAction(StartWithSessionItem);
    m_startWithSessionItem->setCheckable(true);
    m_iconMenu->addAction(ExitItem, this, &CounterWindow::askToExit);

    // The item and the box say the same; choosing the item is a click of the box.
    connect(m_startWithSessionBox, &QCheckBox::toggled, m_startWithSessionItem, &QAction::setChecked);
    connect(m_startWithSessionItem, &QAction::triggered, this, [this](bool checked) {
        m_startWithSessionBox->setChecked(checked);
        startWithSessionClicked();
    });
    m_icon.setContextMenu(m_iconMenu);
}

bool CounterWindow::load() {
    if (!m_services.singleInstance.acquire(ProgramName)) {
        // The running copy shows its window, also from the notification area or where a desktop without one keeps
        // it; only when it cannot be reached is the user told that it runs.
        const QString failure = m_services.singleInstance.failure();
        if (failure.isEmpty() && m_services.singleInstance.askToShow(ProgramName))
            return false;
        m_services.dialogs.inform(failure.isEmpty() ? AlreadyRunningText : failure, Caption,
                                  failure.isEmpty() ? MessageIcon::None : MessageIcon::Information);
        return false;
    }
    m_services.singleInstance.onShowAsked([this] { showWindow(); });
    const QString directory = m_services.location.directory();
    m_busyAnimation->setFileName(m_services.location.busyAnimation());
    m_busyAnimation->play();
    m_counter.startDay();
    // A database that the other program holds is no reason to stop: the first pass does what is left. Passes
    // wait until this is over.
    m_working = true;
    m_startUp.setFuture(QtConcurrent::run([this] {
        StepResult result = m_counter.checkLedger();
        if (result.state == StepResult::State::Done)
            result = m_counter.loadDay();
        return result;
    }));

    m_settings.setPath(directory + QStringLiteral("/qdsetup.ini"));
    // A settings file's temporary that a crash left behind.
    m_settings.removeLeftovers();
    if (m_settings.read(SetupSection, AutoKey) == SettingsFile::Missing) {
        // The program starts with the session from its first start, as if the box had been ticked then.
        m_startWithSessionBox->setChecked(true);
        startWithSessionClicked();
    } else {
        // Later the box says what the session does, whatever the setting says or the desktop's own tools changed.
        // Setting the box here is no click: the entry and the setting stay as they are.
        m_startWithSessionBox->setChecked(m_autostart.hasEntry(AutostartName, m_services.location.filePath()));
    }

    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // Minimising sets Timer1 going.
    minimise();
    return true;
}

void CounterWindow::minimise() {
    // The icon is made even where the desktop has no notification area yet: a panel started after the program
    // brings one later.
    m_icon.add(windowIcon(), m_iconTip);
    m_waitingForArea = !m_icon.available();
    if (m_waitingForArea) {
        // Without a notification area a hidden window could never be brought back: keep it on the task bar until
        // one appears, which Timer1 looks for every second.
        showMinimized();
    } else {
        hide();
    }
    armTimer();
}

void CounterWindow::lookForNotificationArea() {
    if (!m_waitingForArea || !m_icon.available())
        return;
    m_waitingForArea = false;
    // Once the desktop has its area, the window goes there as a minimising would have put it; a window that the
    // user has brought up stays until it is minimised again.
    m_icon.add(windowIcon(), m_iconTip);
    if (isMinimized())
        hide();
    // No more looking every second: Timer1 waits for the next pass.
    armTimer();
}

void CounterWindow::iconPressed(IconMouse event) {
    if (event == IconMouse::LeftButtonUp)
        showWindow();
}

void CounterWindow::showWindow() {
    if (m_ending)
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    focusMinimiseButton();
}

void CounterWindow::focusMinimiseButton() {
    // The first key goes to the harmless button: a stray Space or Escape hides the window, never changes the start
    // with the session. The window is worked from the keyboard as much as with the pointer, so the focus is drawn
    // from the start, not only after the first Tab; Qt forgets that whenever the window is hidden.
    setAttribute(Qt::WA_KeyboardFocusChange);
    m_minimiseButton->setFocus();
}

void CounterWindow::askToExit() {
    if (m_services.dialogs.ask(ExitQuestion, ExitCaptionText) != Answer::Ok)
        return;
    m_icon.remove();
    endRun(ExitGraceMs);
}

void CounterWindow::startWithSessionClicked() {
    const bool wanted = m_startWithSessionBox->isChecked();
    const bool done = wanted ? m_autostart.setEntry(AutostartName, m_services.location.filePath())
                             : m_autostart.removeEntry(AutostartName);
    // A change that failed leaves the session doing what it did before; the box and the setting say so.
    const bool starts = done ? wanted : !wanted;
    m_startWithSessionBox->setChecked(starts);
    m_settings.write(SetupSection, AutoKey, starts ? Yes : No);
    if (!done)
        m_services.dialogs.inform(wanted ? AutostartNotSetText : AutostartNotClearedText, Caption,
                                  MessageIcon::Information);
}

void CounterWindow::dragStripMoved(QPoint position, Qt::MouseButtons buttons) {
    const QPoint target = pos() + position - m_dragPrevious;
    if (buttons == Qt::LeftButton) {
        // Every other report moves: the report that a move itself causes is only recorded.
        if (!m_dragFlag) {
            move(target);
            repaint();
            m_dragFlag = true;
        } else {
            m_dragFlag = false;
        }
    }
    m_dragPrevious = position;
}

bool CounterWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_dragStrip)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Where the desktop can move the window itself, it does: on Wayland a window cannot place itself, so
        // move() does nothing there; on X11 a window manager that offers it moves the window more smoothly. Where
        // it cannot (no window manager), the strip moves the window as the pointer goes.
        m_desktopMoves = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle() &&
                         windowHandle()->startSystemMove();
        event->accept();
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        event->accept();
        return true;
    case QEvent::MouseMove: {
        if (m_desktopMoves && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
            return true;
        m_desktopMoves = false;
        const auto* move = static_cast<QMouseEvent*>(event);
        const QPoint position = move->position().toPoint();
        const QPoint before = pos();
        dragStripMoved(position, move->buttons());
        // Qt reports no pointer move when the window moves under a still pointer, as the alternation expects
        // the desktop to; that report is given here, so the window keeps up with the pointer.
        if (pos() != before)
            dragStripMoved(position - (pos() - before), move->buttons());
        return true;
    }
    default:
        return false;
    }
}

void CounterWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_skin);
}

void CounterWindow::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        event->accept();
        return;
    }
    // Closed from outside (the window manager): the program ends only through its confirmed exit.
    event->ignore();
    askToExit();
}

void CounterWindow::keyPressEvent(QKeyEvent* event) {
    // The controls pass Escape on to the window.
    if (event->key() == Qt::Key_Escape) {
        minimise();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CounterWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Restored from the task bar, where it waits without a notification area, the window takes keys as when it
    // comes from the notification area.
    if (event->type() == QEvent::WindowStateChange &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) && !isMinimized())
        focusMinimiseButton();
}

void CounterWindow::timerTick(int ticks) {
    lookForNotificationArea();
    // Ticks while the start-up or a pass runs count for nothing: the next pass is twenty ticks after this one.
    if (!m_ending && !busy() && m_counter.passDue(ticks)) {
        m_working = true;
        m_pass.setFuture(QtConcurrent::run([this] { return m_counter.runPass(); }));
    }
    armTimer();
}

void CounterWindow::armTimer() {
    int interval = TickMs;
    if (m_ending || (busy() && !m_waitingForArea)) {
        m_timer.stop();
        return;
    }
    if (!m_waitingForArea)
        interval = std::max(1, CacheCounter::TicksPerPass - m_counter.tickCount()) * TickMs;
    // A timer that already runs for as long goes on, so that the seconds it has run for still count.
    if (!m_timer.isActive() || m_timer.interval() != interval)
        m_timer.start(interval);
}

void CounterWindow::startUpDone() {
    m_working = false;
    report(m_startUp.result());
    armTimer();
    announceEnd();
}

void CounterWindow::passDone() {
    m_working = false;
    m_counter.passOver();
    report(m_pass.result().result);
    armTimer();
    announceEnd();
}

QString CounterWindow::failureText(const CounterFailure& failure, const LedgerPlace& place) {
    const QString& databaseFile = place.databaseFile;
    // The refusals of a schema on a server name the schema and what stands in the way.
    if (failure.number == ErrorNumber::SchemaOfAnotherRole)
        return DatabaseMessages::numbered(DatabaseMessages::schemaOfAnotherRole(NotStored, place), failure.number);
    if (failure.number == ErrorNumber::LayoutTooNew)
        return DatabaseMessages::withFile(
            DatabaseMessages::numbered(DatabaseMessages::layoutTooNew(NotStored, place), failure.number), databaseFile);
    for (const FailureMessage& message : FailureMessages) {
        if ((message.routine && *message.routine != failure.routine) ||
            (message.number && *message.number != failure.number))
            continue;
        QString text = message.text;
        if (message.numbering == FailureMessage::Contact)
            text += QString::number(failure.number) + ContactText;
        else if (message.numbering == FailureMessage::Numbered)
            text = DatabaseMessages::numbered(text, failure.number);
        return message.withFile ? DatabaseMessages::withFile(text, databaseFile) : text;
    }
    return QString::number(failure.number);
}

QString CounterWindow::waitingText(const CounterFailure& failure, const LedgerPlace& place) {
    const QString& databaseFile = place.databaseFile;
    const QString text =
        failure.number == ErrorNumber::DiskFull           ? DatabaseMessages::diskFull(WaitingToStore, databaseFile)
        : failure.number == ErrorNumber::PermissionDenied ? DatabaseMessages::permissionDenied(WaitingToStore, place)
                                                          : DatabaseMessages::notWritable(WaitingToStore, databaseFile);
    return DatabaseMessages::withFile(DatabaseMessages::numbered(text, failure.number), databaseFile);
}

bool CounterWindow::report(const StepResult& result) {
    if (result.state == StepResult::State::Done)
        m_toldCannotWrite = false;
    if (result.state == StepResult::State::Busy && result.failure && cannotWriteNow(result.failure->number)) {
        // Said once, without keeping the counter waiting; said again only after the database took writes again.
        if (!m_toldCannotWrite && !m_ending)
            m_services.dialogs.notify(waitingText(*result.failure, LedgerPlace(m_counter.ledger())), Caption);
        m_toldCannotWrite = true;
    }
    if (result.state != StepResult::State::Failed)
        return true;
    // An ending program says nothing more: what a failed pass counted stays in the cache for the next start.
    // The store has closed its connection before returning, so the box keeps nobody waiting for the file.
    if (!m_ending)
        m_services.dialogs.inform(failureText(*result.failure, LedgerPlace(m_counter.ledger())), Caption,
                                  MessageIcon::Information);
    m_busyAnimation->stop();
    endRun(0);
    return false;
}

void CounterWindow::endWithoutAsking() {
    endRun(EndSignalGraceMs);
}

void CounterWindow::cutPassShort() {
    if (m_working)
        m_counter.stopWalking();
}

void CounterWindow::endRun(int graceMs) {
    if (m_ending) {
        // An end signal after a confirmed exit shortens the wait.
        if (m_endDeadline.isActive() && m_endDeadline.remainingTime() > graceMs)
            m_endDeadline.start(graceMs);
        return;
    }
    m_ending = true;
    m_timer.stop();
    m_icon.remove();
    m_counter.stopWalking();
    close();
    if (busy())
        m_endDeadline.start(graceMs);
    announceEnd();
}

void CounterWindow::announceEnd() {
    // The program ends only once the running pass has stored what it counted: passDone announces it then.
    if (!m_ending || m_endAnnounced || busy())
        return;
    m_endDeadline.stop();
    m_endAnnounced = true;
    emit programEnded();
}

void CounterWindow::showCounts(int recommend, int featured) {
    const QString recommendText = RecommendLabel + QString::number(recommend);
    const QString featuredText = FeaturedLabel + QString::number(featured);
    showCount(m_recommendLabel, recommendText);
    showCount(m_featuredLabel, featuredText);
    m_iconTip = TrayTip + QLatin1Char('\n') + recommendText + QLatin1Char('\n') + featuredText;
    m_icon.setToolTip(m_iconTip);
}

void CounterWindow::showCount(QLabel* label, const QString& text) {
    // The label starts where it always does; a count too long for the room left to the window's edge is drawn in
    // a font only as much smaller as it needs.
    const int room = width() - label->x() - CountRightMargin;
    QFont font = songTi9(true);
    for (qreal size = font.pointSizeF(); QFontMetrics(font).horizontalAdvance(text) > room && size > 5;) {
        size -= 0.25;
        font.setPointSizeF(size);
    }
    label->setFont(font);
    label->setText(text);
    label->adjustSize();
}
