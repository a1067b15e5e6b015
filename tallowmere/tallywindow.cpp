#include "tallywindow.h"

#include "boardlinkspanel.h"
#include "busyanimation.h"
#include "clock.h"
#include "commandmessages.h"
#include "dailytally.h"
#include "datetext.h"
#include "daycorrection.h"
#include "daycountsdialog.h"
#include "dialogs.h"
#include "earlierbaselines.h"
#include "historycollection.h"
#include "ledger.h"
#include "linklabel.h"
#include "listedday.h"
#include "listrows.h"
#include "pastretrieval.h"
#include "periodexport.h"
#include "picturebutton.h"
#include "pictures.h"
#include "programlocation.h"
#include "programmodule.h"
#include "screenunits.h"
#include "services.h"
#include "shell.h"
#include "singleinstance.h"
#include "siteaddresses.h"
#include "teamwindow.h"
#include "workerror.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeView>
#include <QtConcurrent>

#include <cmath>

namespace {

// The window's own texts.
const QString Title = QStringLiteral("Tallowmere");
const QString Caption = QStringLiteral("管理员Tallowmere3.19");
const QString AlreadyRunning = QStringLiteral("程序已经在运行！");
const QString ReminderCaption = QStringLiteral("友情提示");
const QString Reminder = QStringLiteral("不要光想着工作，签到也很重要，今天你签到了吗？") + QStringLiteral("\n\n") +
                         QStringLiteral("  已经签到请点[确定]，还没有签到请点[取消]");
const QString SkippedBefore = QStringLiteral("以下浏览器资料无法读取，本次统计已跳过：");
const QString RangeWrong = QStringLiteral("你的日期选择错误，日期1不能大于日期2，请重新选择！");
const QString TotalsRow = QStringLiteral("数量总计");
const QString ClearQuestion = QStringLiteral("建议你在每月的最后一天清理IE历史记录会比较好，你确定要清除吗？");
const QString ClearDone = QStringLiteral("IE历史记录清除已经完成！");
const QString SwitchQuestion = QStringLiteral("随意更改此项目可能导致数据统计错乱，你确定已经换到另外一台电脑统计吗？");
const QString SwitchDone = QStringLiteral("参数已经更改，当你再次统计数据时，本机数据会与库中数据进行累加！");
const QString MoxetTooLong = QStringLiteral("Moxet号码位数不能大于10位，请重新输入！");
const QString MoxetNotNumber = QStringLiteral("请先在框中输入对方的Moxet号码（数字）再点[对话]！");
const QString MoxetHint = QStringLiteral("输入对方Moxet");
const QString SweeperCaption = QStringLiteral("扫水员统计方式       ");
const QString Yes = QStringLiteral("是");
const QString No = QStringLiteral("否");
const QString Setup = QStringLiteral("setup");
// The list's headers are the month table's columns and the row's total.
const QStringList& Headers = listHeaders();
const QString ExportCsvText = QStringLiteral("导出CSV…");
const QString ChartText = QStringLiteral("图表…");
const QString NothingToExport = QStringLiteral("列表中没有可以导出的数据，请先统计或检索以往数据。");
const QString NothingToChart = QStringLiteral("所选时段没有保存的数据，没有可以做成图表的内容，请先检索以往数据。");
const QString ExportCaption = QStringLiteral("导出CSV");
const QString ExportFailed = QStringLiteral("无法保存文件：");
const QString CorrectDayText = QStringLiteral("修改本日数据…");
const QString TeamText = QStringLiteral("团队汇总…");
const QString NoDayChosen = QStringLiteral("请先在列表中选中要修改的一天，再点[修改本日数据]。");
const QString CorrectionQuestion = QStringLiteral("确定把 %1 的数量改成这些数值吗？");

// The width a line edit draws its text in: its contents without the text margins and the fixed inner margin of
// two pixels on each side that Qt keeps around the text.
int lineEditTextWidth(const QLineEdit& box) {
    QStyleOptionFrame option;
    option.initFrom(&box);
    option.rect = box.rect();
    option.lineWidth = box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
    const QRect contents = box.style()->subElementRect(QStyle::SE_LineEditContents, &option, &box);
    const QMargins margins = box.textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

using ScreenUnits::songTi9;
using ScreenUnits::twips;
using ScreenUnits::twipsRect;

// Moves the sign-in mark to a new day. Baselines an earlier version kept in the settings belong to the day of the
// last check: they are taken over for that day before the mark moves on; should the ledger be out of reach, they
// go, as the earlier versions started every new day from none. A new day has no baselines in the ledger yet.
void moveSignInDay(SettingsFile& settings, Ledger& ledger, const QString& today) {
    try {
        adoptEarlierBaselines(settings, ledger);
    } catch (const WorkError&) {
        dropEarlierBaselines(settings);
    }
    settings.write(Setup, QStringLiteral("LastQdDate"), today);
}

// What the start-up's work on the ledger found: month tables of the wrong shape, or the ledger's failure.
struct StartUpResult {
    QStringList misshapen;
    std::int32_t error = 0;
};

// What the reading of a day for 修改本日数据 found: the day as stored (nothing when it has no row), or the failure.
struct DayReading {
    std::optional<DayRow> row;
    std::int32_t error = 0;
};

// What 清理记录's work came to: the clear's failure, and the reset's of the baselines after it.
struct ClearResult {
    std::int32_t clearError = 0;
    std::int32_t resetError = 0;
};

} // namespace

QString chatAddress(const QString& numberText) {
    bool ok = false;
    const double value = numberText.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value) >= 1e15)
        return {};
    const qint64 number = static_cast<qint64>(std::floor(value));
    return QStringLiteral("moxetchat://message/?uin=") + QString::number(number) + QStringLiteral("&Site=") +
           SiteAddresses::SiteHost + QStringLiteral("&Menu=yes");
}

TallyWindow::TallyWindow(Services& services, HistoryService& history, Ledger& ledger, CountsEditor* countsEditor,
                         QWidget* parent)
    : QWidget(parent), m_services(services), m_historyService(history), m_ledger(ledger),
      m_ownCountsEditor(countsEditor ? nullptr : std::make_unique<DialogCountsEditor>()),
      m_countsEditor(countsEditor ? countsEditor : m_ownCountsEditor.get()) {
    setObjectName(QStringLiteral("frmHistory"));
    buildControls();
    m_calendarTimer.setInterval(1000);
    connect(&m_calendarTimer, &QTimer::timeout, this, &TallyWindow::followCalendar);
}

TallyWindow::~TallyWindow() {
    // The work under way uses the ledger and the history service, which outlive the window: it is only waited for.
    *m_cancel = true;
    for (QFuture<void>& work : m_work)
        work.waitForFinished();
    if (m_panel)
        delete m_panel.data();
}

void TallyWindow::buildControls() {
    setWindowTitle(Caption);
    setWindowIcon(Pictures::programIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The client area of 10110 x 7605 twips; the window cannot be resized.
    setFixedSize(twips(10110), twips(7605));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    setPalette(pal);
    setFont(songTi9());

    auto button = [this](QPushButton*& b, const QString& name, const QString& text, QRect geometry) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(geometry);
        b->setFont(songTi9());
    };

    m_sweeperModeBox = new QCheckBox(SweeperCaption, this);
    m_sweeperModeBox->setObjectName(QStringLiteral("C1"));
    m_sweeperModeBox->setGeometry(twipsRect(8205, 780, 1575, 255));
    m_sweeperModeBox->setAutoFillBackground(true);
    QPalette white = m_sweeperModeBox->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_sweeperModeBox->setPalette(white);

    auto picker = [this](QDateEdit*& d, const QString& name, QRect geometry) {
        d = new QDateEdit(this);
        d->setObjectName(name);
        d->setGeometry(geometry);
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-M-d"));
    };
    picker(m_tallyDayPicker, QStringLiteral("D3"), twipsRect(8475, 1150, 1335, 345));
    picker(m_firstDayPicker, QStringLiteral("D1"), twipsRect(8475, 3080, 1335, 345));
    picker(m_lastDayPicker, QStringLiteral("D2"), twipsRect(8475, 3805, 1335, 345));

    m_tallyButton = new PictureButton(this);
    m_tallyButton->setObjectName(QStringLiteral("AeroButton1"));
    m_tallyButton->setGeometry(twipsRect(8090, 1680, 1830, 615));
    m_tallyButton->setFont(songTi9());
    m_tallyButton->setIcon(Pictures::tallyButton());
    m_tallyButton->setIconSize(QSize(121, 37));
    m_tallyButton->setFlat(true);
    button(m_machineSwitchButton, QStringLiteral("AeroButton5"), QStringLiteral("换机统计初始化"),
           twipsRect(8160, 2400, 1695, 375));
    button(m_retrievalButton, QStringLiteral("AeroButton2"), QStringLiteral("检索以往数据"),
           twipsRect(8130, 4300, 1710, 480));
    button(m_chatButton, QStringLiteral("AeroButton6"), QStringLiteral("对话"), twipsRect(9460, 5355, 495, 300));
    button(m_clearHistoryButton, QStringLiteral("AeroButton3"), QStringLiteral("清理记录"),
           twipsRect(7965, 6000, 1050, 375));
    button(m_exitButton, QStringLiteral("AeroButton4"), QStringLiteral("退 出"), twipsRect(9105, 6000, 900, 375));

    m_moxetBox = new QLineEdit(MoxetHint, this);
    m_moxetBox->setObjectName(QStringLiteral("Moxet"));
    m_moxetBox->setGeometry(twipsRect(8300, 5355, 1140, 300));
    m_moxetBox->setFont(QFont(QStringLiteral("Arial"), 9));
    QPalette blue = m_moxetBox->palette();
    blue.setColor(QPalette::Text, QColor(0, 0, 0x80));
    blue.setColor(QPalette::Base, Qt::white);
    m_moxetBox->setPalette(blue);
    fitMoxetHint();
    m_moxetBox->installEventFilter(this);

    // The list's rows are made as it shows them, so a retrieval of centuries costs no more than one of days.
    m_rows = new ListRows(Headers, this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("L1"));
    m_list->setGeometry(twipsRect(210, 1770, 7575, 4575));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setModel(m_rows);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(0, twips(1764));
    for (int c = 1; c < Headers.size(); ++c)
        m_list->setColumnWidth(c, twips(1587));
    // The list's context menu names the keys that do the same from anywhere in the window.
    auto listAction = [this](const QString& name, const QString& text, const QKeySequence& keys,
                             void (TallyWindow::*slot)()) {
        auto* action = new QAction(text, m_list);
        action->setObjectName(name);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, slot);
        m_list->addAction(action);
        return action;
    };
    listAction(QStringLiteral("exportCsv"), ExportCsvText, QKeySequence(Qt::CTRL | Qt::Key_E), &TallyWindow::exportCsv);
    listAction(QStringLiteral("showChart"), ChartText, QKeySequence(Qt::CTRL | Qt::Key_G), &TallyWindow::showChart);
    m_correctDayAction =
        listAction(QStringLiteral("correctDay"), CorrectDayText, QKeySequence(), &TallyWindow::correctDay);
    listAction(QStringLiteral("teamPeriod"), TeamText, QKeySequence(), &TallyWindow::showTeam)
        ->setVisible(m_ledger.onServer());
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Under the list: which browser profiles the last tally could not read, in one line.
    m_skippedProfilesNote = new QLabel(this);
    m_skippedProfilesNote->setObjectName(QStringLiteral("SkipNote"));
    m_skippedProfilesNote->setGeometry(twipsRect(210, 6420, 7575, 240));
    QPalette noteColours = m_skippedProfilesNote->palette();
    noteColours.setColor(QPalette::WindowText, QColor(0xA0, 0x20, 0x20));
    m_skippedProfilesNote->setPalette(noteColours);
    m_skippedProfilesNote->hide();

    m_totalGauge = new QProgressBar(this);
    m_totalGauge->setObjectName(QStringLiteral("A1"));
    m_totalGauge->setGeometry(twipsRect(600, 7140, 9015, 270));
    m_totalGauge->setRange(0, 20000);
    m_totalGauge->setValue(0);
    m_totalGauge->setTextVisible(false);

    m_busyAnimation = new BusyAnimation(this);
    m_busyAnimation->setObjectName(QStringLiteral("Ani1"));
    m_busyAnimation->setGeometry(twipsRect(3720, 3720, 375, 375));
    m_busyAnimation->setPanelBorder(0);
    m_busyAnimation->setBackColor(16777215);
    m_busyAnimation->hide();

    auto forumLink = [this](LinkLabel*& link, const QString& name, const QString& caption, const QString& url,
                            int left) {
        link = new LinkLabel(m_services.shell, name, this);
        link->setObjectName(name);
        link->move(twips(left), twips(270));
        link->setCaptionFont(songTi9());
        link->setCaption(caption);
        link->setUrl(url);
        link->setBackColor(16777215);
        link->setMousePointer(32649);
        link->setVisitedColor(0);
    };
    forumLink(m_updateNotesLink, QStringLiteral("Link2"), QStringLiteral("更新内容"),
              QStringLiteral("http://") + SiteAddresses::ForumHost + QStringLiteral("/bv/bi/1042424/v.html?ch=") +
                  SiteAddresses::BoardChannelTag,
              8160);
    forumLink(m_suggestionsLink, QStringLiteral("Link3"), QStringLiteral("建议意见"),
              QStringLiteral("http://") + SiteAddresses::ForumHost +
                  QStringLiteral("/trellin.q?op=entertopic&tid=4397682&pn=1&ch=") + SiteAddresses::TopicChannelTag +
                  QStringLiteral("&wl="),
              9240);
    auto bullet = [this](QLabel*& image, const QString& name, QRect geometry) {
        image = new QLabel(this);
        image->setObjectName(name);
        image->setGeometry(geometry);
        image->setPixmap(Pictures::linkBullet());
    };
    bullet(m_updateNotesBullet, QStringLiteral("Image2"), twipsRect(7920, 255, 195, 195));
    bullet(m_suggestionsBullet, QStringLiteral("Image5"), twipsRect(9000, 255, 195, 195));

    setTabOrder();

    connect(m_tallyButton, &QPushButton::clicked, this, &TallyWindow::tallyClicked);
    connect(m_retrievalButton, &QPushButton::clicked, this, &TallyWindow::retrievalClicked);
    connect(m_clearHistoryButton, &QPushButton::clicked, this, &TallyWindow::clearHistoryClicked);
    connect(m_exitButton, &QPushButton::clicked, this, &TallyWindow::exitClicked);
    connect(m_machineSwitchButton, &QPushButton::clicked, this, &TallyWindow::machineSwitchClicked);
    connect(m_chatButton, &QPushButton::clicked, this, &TallyWindow::chatClicked);
    connect(m_sweeperModeBox, &QCheckBox::clicked, this, &TallyWindow::sweeperModeClicked);
    connect(m_moxetBox, &QLineEdit::textChanged, this, &TallyWindow::moxetTextChanged);
}

void TallyWindow::setTabOrder() {
    // Top to bottom as the window reads, and the first key press goes to the tally: a stray Space must not switch
    // the counting mode.
    const QList<QWidget*> order{m_sweeperModeBox,  m_tallyDayPicker,
                                m_tallyButton,     m_machineSwitchButton,
                                m_firstDayPicker,  m_lastDayPicker,
                                m_retrievalButton, m_moxetBox,
                                m_chatButton,      m_clearHistoryButton,
                                m_exitButton,      m_updateNotesLink,
                                m_suggestionsLink, m_list};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    m_tallyButton->setFocus();
}

void TallyWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window is worked from the keyboard as much as with the pointer: the control that has the focus shows it
    // from the start (the picture button included), not only after the first Tab. Qt forgets this whenever the
    // window is hidden.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

void TallyWindow::fitMoxetHint() {
    // The box keeps its place and size; its hint must show whole. A one-pixel border instead of the style's
    // frame, no margins, and the font only as much smaller as the hint needs.
    m_moxetBox->setStyleSheet(QStringLiteral("QLineEdit#Moxet { border: 1px solid #7F9DB9; padding: 0px; }"));
    m_moxetBox->setTextMargins(0, 0, 0, 0);
    QFont font = m_moxetBox->font();
    QFontMetrics metrics(font);
    for (qreal size = font.pointSizeF();
         metrics.horizontalAdvance(MoxetHint) > lineEditTextWidth(*m_moxetBox) && size > 6;) {
        size -= 0.25;
        font.setPointSizeF(size);
        m_moxetBox->setFont(font);
        metrics = QFontMetrics(font);
    }
    m_moxetBox->setCursorPosition(0);
}

bool TallyWindow::load() {
    if (!m_services.singleInstance.acquire(QStringLiteral("tallowmere"))) {
        // The running copy shows its window; only when it cannot be reached is the user told that it runs.
        const QString failure = m_services.singleInstance.failure();
        if (failure.isEmpty() && m_services.singleInstance.askToShow(QStringLiteral("tallowmere")))
            return false;
        m_services.dialogs.inform(failure.isEmpty() ? AlreadyRunning : failure, Title,
                                  failure.isEmpty() ? MessageIcon::None : MessageIcon::Information);
        return false;
    }
    m_services.singleInstance.onShowAsked([this] {
        if (isMinimized())
            showNormal();
        else
            show();
        raise();
        activateWindow();
    });
    const QDate today = m_services.clock.today();
    m_firstDayPicker->setDate(today);
    m_lastDayPicker->setDate(today);
    m_tallyDayPicker->setDate(today);
    m_today = today;
    m_rows->clear();
    addListRow({QStringLiteral(" ")});
    m_runDay = dateText(today);
    m_settings.setPath(QDir(m_services.location.directory()).filePath(QStringLiteral("qdsetup.ini")));
    // A settings file's temporary that a crash left behind.
    m_settings.removeLeftovers();
    m_siteBase = siteBaseUrl(m_settings);
    if (m_settings.read(Setup, QStringLiteral("SS")) == Yes)
        m_sweeperModeBox->setChecked(true);
    const bool newDay = dailySignInCheck();
    // A month table of the wrong shape is neither read nor written; the user is told now, with its name, rather
    // than by a number at each tally. A missing database is reported by the first command instead.
    runCommand(
        [&ledger = m_ledger, settingsPath = m_settings.path(), newDay, day = m_runDay] {
            StartUpResult result;
            SettingsFile settings;
            settings.setPath(settingsPath);
            if (newDay)
                moveSignInDay(settings, ledger, day);
            try {
                result.misshapen = ledger.misshapenTables();
            } catch (const WorkError& error) {
                result.error = error.number();
            }
            return result;
        },
        [this](const StartUpResult& result) {
            // A ledger refused as a whole is told now; other failures are told by the first command.
            const QString refused = CommandMessages::startUp(result.error, databaseFile());
            if (!refused.isEmpty())
                inform(refused);
            else if (!result.misshapen.isEmpty())
                inform(CommandMessages::misshapenTables(result.misshapen, m_ledger.databaseFile()));
        });
    m_calendarTimer.start();

    // Centred on the screen when it opens.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    placeBoardLinks();
    return true;
}

bool TallyWindow::dailySignInCheck() {
    const QString today = dateText(m_services.clock.today());
    if (m_settings.read(Setup, QStringLiteral("LastQdDate")) == today)
        return false;
    if (m_services.dialogs.ask(Reminder, ReminderCaption) != Answer::Ok)
        showBoardLinks();
    return true;
}

void TallyWindow::followCalendar() {
    const QDate today = m_services.clock.today();
    if (today == m_today)
        return;
    if (m_tallyDayPicker->date() == m_today)
        m_tallyDayPicker->setDate(today);
    m_today = today;
}

void TallyWindow::showBoardLinks() {
    if (!m_panel) {
        m_panel = new BoardLinksPanel(m_services.shell);
        m_panel->setAttribute(Qt::WA_DeleteOnClose);
        if (m_boardLinksInside) {
            // The panel becomes the window's right-hand part; the window takes back its own size when it closes.
            const QSize own = size();
            m_panel->setParent(this, Qt::Widget);
            m_panel->move(own.width(), 0);
            setFixedSize(own.width() + m_panel->width(), std::max(own.height(), m_panel->height()));
            connect(m_panel, &QObject::destroyed, this, [this, own] { setFixedSize(own); });
        }
    }
    placeBoardLinks();
    m_panel->show();
    m_panel->raise();
}

void TallyWindow::placeBoardLinks() {
    if (!m_panel || !m_panel->isWindow())
        return;
    // The panel's place (12780, 2070 twips) lies beside a centred window on the screens it was made for. Where it
    // would lie under the window or off the screen, it goes beside the window, on the side with room.
    const QRect panel(QPoint(twips(12780), twips(2070)), m_panel->frameGeometry().size());
    const QScreen* area = screen();
    if (area && !panel.intersects(frameGeometry()) && area->availableGeometry().contains(panel))
        m_panel->move(panel.topLeft());
    else
        m_panel->placeBeside(*this);
}

BoardLinksPanel* TallyWindow::boardLinksPanel() const {
    return m_panel.data();
}

void TallyWindow::addListRow(const QStringList& cells) {
    m_rows->add(cells);
}

void TallyWindow::inform(const QString& text) {
    m_services.dialogs.inform(text, Title, MessageIcon::Information);
}

template <typename Work, typename Show> void TallyWindow::runCommand(Work work, Show show) {
    using Result = std::invoke_result_t<Work>;
    enterBusy();
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, show] {
        const Result result = watcher->result();
        watcher->deleteLater();
        leaveBusy();
        // A closing window says nothing more.
        if (!m_exiting)
            show(result);
    });
    const QFuture<Result> future = QtConcurrent::run(std::move(work));
    m_work.removeIf([](const QFuture<void>& done) { return done.isFinished(); });
    m_work.append(QFuture<void>(future));
    watcher->setFuture(future);
}

LedgerPlace TallyWindow::databaseFile() const {
    return LedgerPlace(m_ledger);
}

void TallyWindow::showSkippedProfiles(const QStringList& skipped) {
    if (skipped.isEmpty()) {
        m_skippedProfilesNote->clear();
        m_skippedProfilesNote->hide();
        return;
    }
    // Each profile by its browser's folder and its own ("chromium/Profile 3"); the tooltip tells why.
    QStringList names;
    for (const QString& entry : skipped) {
        const QString folder = entry.section(QStringLiteral(": "), 0, 0);
        const QFileInfo info(folder);
        names << info.dir().dirName() + QLatin1Char('/') + info.fileName();
    }
    const QString line = SkippedBefore + names.join(QStringLiteral("；"));
    m_skippedProfilesNote->setToolTip(skipped.join(QLatin1Char('\n')));
    m_skippedProfilesNote->setText(
        m_skippedProfilesNote->fontMetrics().elidedText(line, Qt::ElideRight, m_skippedProfilesNote->width()));
    m_skippedProfilesNote->show();
}

void TallyWindow::enterBusy() {
    m_busy = true;
    m_busyAnimation->setFileName(m_services.location.busyAnimation());
    m_busyAnimation->show();
    m_busyAnimation->play();
    // Disabling the focused button moves the focus on; it comes back at the end unless the user moved it since.
    m_focusBeforeBusy = focusWidget();
    // Every command that reads or changes the same counts waits: the mode a tally counts in, the retrieval, and
    // the two that reset this computer's baselines.
    for (QWidget* command : std::initializer_list<QWidget*>{m_sweeperModeBox, m_tallyButton, m_retrievalButton,
                                                            m_clearHistoryButton, m_machineSwitchButton})
        command->setEnabled(false);
    m_correctDayAction->setEnabled(false);
    m_focusMovedTo = focusWidget();
}

void TallyWindow::leaveBusy() {
    m_busy = false;
    m_busyAnimation->hide();
    m_busyAnimation->stop();
    for (QWidget* command : std::initializer_list<QWidget*>{m_sweeperModeBox, m_tallyButton, m_retrievalButton,
                                                            m_clearHistoryButton, m_machineSwitchButton})
        command->setEnabled(true);
    m_correctDayAction->setEnabled(true);
    if (m_focusBeforeBusy && m_focusMovedTo != m_focusBeforeBusy && focusWidget() == m_focusMovedTo)
        m_focusBeforeBusy->setFocus();
}

void TallyWindow::tallyClicked() {
    // A click just after midnight, before the window's next look at the clock, tallies the new today.
    followCalendar();
    m_rows->clear();
    const QDate statDate = m_tallyDayPicker->date();
    const QDate today = m_services.clock.today();
    const bool isToday = statDate == today;
    bool newDay = false;
    if (isToday && dateText(today) != m_runDay) {
        m_runDay = dateText(today);
        newDay = dailySignInCheck();
    }
    *m_cancel = false;
    // The history is read off the window's thread, so the window answers throughout (the animation runs, Exit
    // works) however long the browser's file takes. The tally gets a settings object and a collection of its own.
    runCommand(
        [&ledger = m_ledger, &service = m_historyService, settingsPath = m_settings.path(), site = m_siteBase,
         cancel = m_cancel, day = m_runDay, newDay, statDate, isToday, sweeper = m_sweeperModeBox->isChecked()] {
            TallyResult result;
            try {
                SettingsFile settings;
                settings.setPath(settingsPath);
                if (newDay)
                    moveSignInDay(settings, ledger, day);
                HistoryCollection history(service);
                result = DailyTally(history, site, settings, ledger, *cancel).run(statDate, isToday, sweeper);
            } catch (const std::bad_alloc&) {
                result.error = ErrorNumber::OutOfMemory;
            }
            return result;
        },
        [this](const TallyResult& result) {
            showSkippedProfiles(result.skippedProfiles);
            if (result.error == 0) {
                addListRow(result.row);
                return;
            }
            const QString message = CommandMessages::tally(result.error, databaseFile());
            if (!message.isEmpty())
                inform(message);
        });
}

void TallyWindow::retrievalClicked() {
    if (m_firstDayPicker->date() > m_lastDayPicker->date()) {
        inform(RangeWrong);
        return;
    }
    retrieve(m_firstDayPicker->date(), m_lastDayPicker->date(), m_sweeperModeBox->isChecked());
}

void TallyWindow::retrieve(const QDate& first, const QDate& last, bool sweeper) {
    m_rows->clear();
    runCommand(
        [&ledger = m_ledger, first, last, sweeper] {
            try {
                return PastRetrieval(ledger).run(first, last, sweeper);
            } catch (const std::bad_alloc&) {
                RetrievalResult result;
                result.error = ErrorNumber::OutOfMemory;
                result.reached = first;
                return result;
            }
        },
        [this](const RetrievalResult& result) {
            m_rows->addRetrieval(result.rows);
            m_firstDayPicker->setDate(result.reached);
            if (result.error == 0) {
                showTotalGauge(result.grandTotal);
                return;
            }
            inform(CommandMessages::retrieval(result.error, databaseFile()));
        });
}

void TallyWindow::exportCsv() {
    if (!m_rows->holdsCounts()) {
        inform(NothingToExport);
        return;
    }
    if (m_exportFolder.isEmpty()) {
        m_exportFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!QFileInfo(m_exportFolder).isDir())
            m_exportFolder = QDir::homePath();
    }
    const RetrievalRows& retrieved = m_rows->retrieval();
    const QString name = retrieved.days() > 0 ? QStringLiteral("工作量-%1-%2.csv")
                                                    .arg(dateText(retrieved.first()),
                                                         dateText(retrieved.first().addDays(retrieved.days() - 1)))
                                              : QStringLiteral("工作量-%1.csv").arg(dateText(m_tallyDayPicker->date()));
    const QString path = m_services.dialogs.saveFileName(ExportCaption, QDir(m_exportFolder).filePath(name),
                                                         QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    m_exportFolder = QFileInfo(path).absolutePath();
    // The blank row the list starts with is no data.
    QList<QStringList> rows;
    for (int i = 0; i < m_rows->rowCount(); ++i) {
        QStringList cells = m_rows->row(i);
        if (cells.size() > 1)
            rows << std::move(cells);
    }
    const QByteArray bytes = PeriodExport::csv(Headers, rows.size(), [&rows](qsizetype i) { return rows.at(i); });
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        inform(ExportFailed + path + QStringLiteral("\n") + file.errorString());
}

void TallyWindow::showTeam() {
    if (!m_team)
        m_team = new TeamWindow(m_services.dialogs, m_ledger, m_firstDayPicker->date(), m_lastDayPicker->date(), this);
    m_team->show();
    m_team->raise();
    m_team->activateWindow();
}

TeamWindow* TallyWindow::teamWindow() const {
    return m_team;
}

void TallyWindow::correctDay() {
    // The list's rows of a day begin with its date text; the blank row and the totals row are no day's.
    const QDate day = Ledger::dayOf(m_rows->row(m_list->currentIndex().row()).value(0));
    if (!day.isValid()) {
        inform(NoDayChosen);
        return;
    }
    // The dialog shows the day as stored, whatever the list shows of it (crosses in sweeper mode, or an older
    // tally's row).
    runCommand(
        [&ledger = m_ledger, day] {
            DayReading reading;
            try {
                reading.row = ledger.readDay(day);
            } catch (const WorkError& e) {
                reading.error = e.number();
            }
            return reading;
        },
        [this, day](const DayReading& reading) {
            if (reading.error != 0)
                inform(CommandMessages::correction(reading.error, databaseFile()));
            else
                askCorrection(reading.row.value_or(DayRow{day, {}, {}}));
        });
}

void TallyWindow::askCorrection(const DayRow& stored) {
    const std::optional<DayCounts> entered = m_countsEditor->edit(stored.date(), stored.counts, this);
    if (!entered)
        return;
    // Only the counts the user changed are set: one the other program adds to meanwhile keeps what it added. An
    // empty count shows as 0 and takes the value given.
    CountChanges changes;
    bool changed = false;
    QStringList values;
    for (std::size_t c = 0; c < changes.size(); ++c) {
        if (entered->values[c] != stored.counts.values[c] || stored.empty.test(c)) {
            changes[c] = entered->values[c];
            changed = true;
        }
        values << Ledger::columnName(static_cast<DayColumn>(c)) + QLatin1Char(' ') +
                      QString::number(entered->values[c]);
    }
    if (!changed)
        return;
    const QString question =
        CorrectionQuestion.arg(stored.date()) + QStringLiteral("\n\n") + values.join(QStringLiteral("，"));
    if (m_services.dialogs.ask(question, Title) != Answer::Ok)
        return;
    runCommand(
        [&ledger = m_ledger, day = stored.day, changes] {
            try {
                return DayCorrection(ledger).run(day, changes);
            } catch (const std::bad_alloc&) {
                CorrectionResult result;
                result.error = ErrorNumber::OutOfMemory;
                return result;
            }
        },
        [this](const CorrectionResult& result) {
            if (result.error != 0)
                inform(CommandMessages::correction(result.error, databaseFile()));
            else
                showCorrected(result.row);
        });
}

void TallyWindow::showCorrected(const DayRow& row) {
    m_rows->updateDay(row.date(), ListedDay::cells(row.date(), row.counts, m_sweeperModeBox->isChecked()));
    // A retrieval that lists the day is made again, so that its totals hold the new counts too.
    const RetrievalRows& listed = m_rows->retrieval();
    const QDate last = listed.first().addDays(listed.days() - 1);
    if (listed.days() > 0 && row.day >= listed.first() && row.day <= last)
        retrieve(listed.first(), last, listed.sweeper());
}

QWidget* TallyWindow::chartWindow() const {
    return m_chart.data();
}

void TallyWindow::showChart() {
    const RetrievalRows& retrieved = m_rows->retrieval();
    if (retrieved.storedDays() == 0) {
        inform(NothingToChart);
        return;
    }
    if (!m_chartMaker) {
        QString error;
        m_chartMaker = reinterpret_cast<ChartMaker>(
            ProgramModule::function("libvardune-chart.so", "vardune_make_period_chart", &error));
        if (!m_chartMaker) {
            inform(QStringLiteral("无法载入图表部分（%1），请重新安装本程序。").arg(error));
            return;
        }
    }
    if (m_chart)
        m_chart->close();
    m_chart = m_chartMaker(retrieved, m_services.dialogs, this);
    m_chart->show();
}

void TallyWindow::showTotalGauge(qint64 grandTotal) {
    m_totalGauge->setValue(static_cast<int>(std::min<qint64>(grandTotal, m_totalGauge->maximum())));
}

void TallyWindow::clearHistoryClicked() {
    if (m_services.dialogs.ask(ClearQuestion, Title) != Answer::Ok)
        return;
    runCommand(
        [&ledger = m_ledger, &service = m_historyService, settingsPath = m_settings.path(),
         today = m_services.clock.today()] {
            ClearResult result;
            try {
                service.clearHistory();
            } catch (const WorkError& e) {
                result.clearError = e.number();
                return result;
            }
            // The history starts again from nothing, so must this computer's baselines, or the next tally would
            // take the new pages for ones already added. Baselines an earlier version left in the settings would
            // otherwise be taken over after the reset.
            try {
                SettingsFile settings;
                settings.setPath(settingsPath);
                adoptEarlierBaselines(settings, ledger);
                ledger.resetBaselines(today);
            } catch (const WorkError& e) {
                result.resetError = e.number();
            }
            return result;
        },
        [this](const ClearResult& result) {
            if (result.clearError != 0)
                inform(CommandMessages::clearHistory(result.clearError));
            else if (result.resetError != 0)
                inform(CommandMessages::historyClearedBaselinesKept(result.resetError, databaseFile()));
            else
                inform(ClearDone);
        });
}

void TallyWindow::machineSwitchClicked() {
    if (m_services.dialogs.ask(SwitchQuestion, Title) != Answer::Ok)
        return;
    runCommand(
        [&ledger = m_ledger, settingsPath = m_settings.path(), today = m_services.clock.today()] {
            try {
                SettingsFile settings;
                settings.setPath(settingsPath);
                adoptEarlierBaselines(settings, ledger);
                ledger.resetBaselines(today);
                return std::int32_t{0};
            } catch (const WorkError& e) {
                return e.number();
            }
        },
        [this](std::int32_t error) {
            inform(error == 0 ? SwitchDone : CommandMessages::machineSwitch(error, databaseFile()));
        });
}

void TallyWindow::sweeperModeClicked() {
    m_settings.write(Setup, QStringLiteral("SS"), m_sweeperModeBox->isChecked() ? Yes : No);
}

void TallyWindow::chatClicked() {
    const QString address = chatAddress(m_moxetBox->text());
    if (address.isEmpty()) {
        inform(MoxetNotNumber);
        return;
    }
    m_services.shell.open(address, 1);
}

void TallyWindow::moxetTextChanged() {
    if (m_moxetBox->text().size() <= 10)
        return;
    inform(MoxetTooLong);
    m_moxetBox->setFocus();
    m_moxetBox->clear();
}

bool TallyWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click into the number box empties it, whatever it holds.
    if (watched == m_moxetBox && event->type() == QEvent::MouseButtonPress)
        m_moxetBox->clear();
    return QWidget::eventFilter(watched, event);
}

void TallyWindow::exitClicked() {
    close();
}

void TallyWindow::closeEvent(QCloseEvent* event) {
    // Ending the window ends the program: the panel goes with it, and a tally's reading of the history stops
    // where it is.
    m_exiting = true;
    *m_cancel = true;
    if (m_panel)
        m_panel->close();
    event->accept();
    emit exitRequested();
}

void TallyWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_background.size() != size())
        m_background = Pictures::windowBackground(size());
    p.drawPixmap(0, 0, m_background);
}
