#pragma once

#include "ledger.h"
#include "settingsfile.h"

#include <QDate>
#include <QFuture>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

class CountsEditor;
class HistoryService;
class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;
class ListRows;
class RetrievalRows;
class BusyAnimation;
class LinkLabel;
class Ledger;
struct DayRow;
struct Services;
struct TallyResult;
class BoardLinksPanel;
class TeamWindow;
class Dialogs;

// The statistics window: the daily tally, past-data retrieval, the maintenance commands and the forum links. Every
// command that reads the history or the ledger runs off the window's thread; meanwhile the window shows the busy
// animation, answers, and keeps every command that could touch the same counts disabled.
class TallyWindow : public QWidget {
    Q_OBJECT

public:
    // `countsEditor` asks for a day's counts in 修改本日数据; the window's own dialog when none is given.
    TallyWindow(Services& services, HistoryService& history, Ledger& ledger, CountsEditor* countsEditor = nullptr,
                QWidget* parent = nullptr);
    ~TallyWindow() override;

    // The start-up sequence. False when another copy of the program runs: the caller then ends the program. The
    // ledger's part of it runs off the window's thread, the window busy meanwhile.
    bool load();
    // Whether a command (or the start-up's work on the ledger) is running.
    bool busy() const { return m_busy; }

    // The board links panel, when it is open.
    BoardLinksPanel* boardLinksPanel() const;

    // When the date has changed since the window last looked, the day picker moves to the new today if it still
    // shows the day that was today; a day the user picked stays. The window looks every second.
    void followCalendar();

    // The list's context menu: the rows on screen as a CSV file, the retrieved period as a chart, and 修改本日数据
    // for the day of the list's current row.
    void exportCsv();
    void showChart();
    void correctDay();
    // 团队汇总…, offered when the ledger is on a server: every administrator's period, in a window of its own.
    void showTeam();
    TeamWindow* teamWindow() const;
    // The chart window, while it is open.
    QWidget* chartWindow() const;
    // What makes the chart window of a retrieved period. By default the chart library's, loaded when the first
    // chart is shown, so that a window that shows none never loads it.
    using ChartMaker = QWidget* (*)(const RetrievalRows& rows, Dialogs& dialogs, QWidget* parent);
    void setChartMaker(ChartMaker maker) { m_chartMaker = maker; }
    const QString& runDay() const { return m_runDay; }
    // Where the desktop lets no program place its own windows (a Wayland session), the board links panel is shown
    // inside this window, which widens for it while it is open; elsewhere it is a window of its own beside this one.
    void setBoardLinksInside(bool inside) { m_boardLinksInside = inside; }

signals:
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // Shows the sign-in reminder on the first start, or first tally, of a day; true when the day is new, whose
    // mark the command's work then moves on.
    bool dailySignInCheck();
    void showBoardLinks();
    void placeBoardLinks();
    void setTabOrder();
    void fitMoxetHint();

    void tallyClicked();         // m_tallyButton
    void retrievalClicked();     // m_retrievalButton
    void clearHistoryClicked();  // m_clearHistoryButton
    void exitClicked();          // m_exitButton
    void machineSwitchClicked(); // m_machineSwitchButton
    void chatClicked();          // m_chatButton
    void sweeperModeClicked();   // m_sweeperModeBox
    void moxetTextChanged();     // m_moxetBox length check

    // Runs `work` off the window's thread with the window busy, then hands its result to `show` on the window's
    // thread, unless the window is closing by then.
    template <typename Work, typename Show> void runCommand(Work work, Show show);
    void retrieve(const QDate& first, const QDate& last, bool sweeper);
    // 修改本日数据 once the day is read: the counts are asked for, the change confirmed, then stored.
    void askCorrection(const DayRow& stored);
    void showCorrected(const DayRow& row);
    void enterBusy();
    void leaveBusy();
    void showTotalGauge(qint64 grandTotal);
    void addListRow(const QStringList& cells);
    void showSkippedProfiles(const QStringList& skipped);
    void inform(const QString& text);
    // Where the ledger is, for the messages: its file, or its schema on a server.
    LedgerPlace databaseFile() const;

    Services& m_services;
    HistoryService& m_historyService;
    SettingsFile m_settings;
    // The site's address, read from the settings once at start-up.
    QString m_siteBase;

    Ledger& m_ledger;
    std::unique_ptr<CountsEditor> m_ownCountsEditor;
    CountsEditor* m_countsEditor = nullptr;
    QString m_runDay;
    // The day that was today when the window last looked at the clock.
    QDate m_today;
    QTimer m_calendarTimer;
    bool m_exiting = false;
    bool m_busy = false;
    // Where the focus was when a command made the window busy, and where disabling the buttons moved it.
    QPointer<QWidget> m_focusBeforeBusy;
    QPointer<QWidget> m_focusMovedTo;
    // Calls a tally's reading of the history off; shared with the work, which may outlive a closing window.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    // The commands' work under way, waited for when the window goes.
    QList<QFuture<void>> m_work;

    QCheckBox* m_sweeperModeBox = nullptr;
    QDateEdit* m_firstDayPicker = nullptr;
    QDateEdit* m_lastDayPicker = nullptr;
    QDateEdit* m_tallyDayPicker = nullptr;
    QPushButton* m_tallyButton = nullptr;
    QPushButton* m_retrievalButton = nullptr;
    QPushButton* m_clearHistoryButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_machineSwitchButton = nullptr;
    QPushButton* m_chatButton = nullptr;
    QLineEdit* m_moxetBox = nullptr;
    QTreeView* m_list = nullptr;
    QAction* m_correctDayAction = nullptr;
    ListRows* m_rows = nullptr;
    QProgressBar* m_totalGauge = nullptr;
    BusyAnimation* m_busyAnimation = nullptr;
    LinkLabel* m_updateNotesLink = nullptr;
    LinkLabel* m_suggestionsLink = nullptr;
    QLabel* m_updateNotesBullet = nullptr;
    QLabel* m_suggestionsBullet = nullptr;
    QLabel* m_skippedProfilesNote = nullptr;
    QPointer<BoardLinksPanel> m_panel;
    bool m_boardLinksInside = false;
    QPointer<QWidget> m_chart;
    QPointer<TeamWindow> m_team;
    ChartMaker m_chartMaker = nullptr;
    // The folder the last export went to; the file dialog opens there.
    QString m_exportFolder;
    QPixmap m_background;
};

// The chat address for a messenger number typed by the user, or empty when the text is not a number.
QString chatAddress(const QString& numberText);
