#pragma once

#include "settingsfile.h"

#include <QDate>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

class HistoryCollection;
class HistoryService;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;
class ListRows;
class PeriodChart;
class BusyAnimation;
class LinkLabel;
class Ledger;
struct Services;
struct TallyResult;
class BoardLinksPanel;

// The statistics window: the daily tally, past-data retrieval, the maintenance commands and the forum links.
class TallyWindow : public QWidget {
    Q_OBJECT

public:
    TallyWindow(Services& services, HistoryService& history, Ledger& ledger, QWidget* parent = nullptr);
    ~TallyWindow() override;

    // The start-up sequence. False when another copy of the program runs: the caller then ends the program.
    bool load();

    // The board links panel, when it is open.
    BoardLinksPanel* boardLinksPanel() const;

    // When the date has changed since the window last looked, the day picker moves to the new today if it still
    // shows the day that was today; a day the user picked stays. The window looks every second.
    void followCalendar();

    // The list's context menu: the rows on screen as a CSV file, and the retrieved period as a chart.
    void exportCsv();
    void showChart();
    // The chart window, while it is open.
    PeriodChart* chartWindow() const;
    const QString& runDay() const { return m_runDay; }

signals:
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void dailySignInCheck();
    void showBoardLinks();
    void placeBoardLinks();
    void checkMonthTables();
    void setTabOrder();
    void fitMoxetHint();

    void tallyClicked();         // m_tallyButton
    void retrievalClicked();     // m_retrievalButton
    void clearHistoryClicked();  // m_clearHistoryButton
    void exitClicked();          // m_exitButton
    void machineSwitchClicked(); // m_machineSwitchButton
    // Sets this computer's baselines to 0; the failure's number, or 0.
    std::int32_t resetBaselines();
    void chatClicked();        // m_chatButton
    void sweeperModeClicked(); // m_sweeperModeBox
    void moxetTextChanged();   // m_moxetBox length check

    void enterBusy(bool disableMode);
    void leaveBusy();
    void showTotalGauge(qint64 grandTotal);
    void addListRow(const QStringList& cells);
    // Runs the tally off the window's thread while the window goes on answering; called off when it closes.
    TallyResult runTallyAside(const QDate& statDate, bool today, bool sweeper);
    void showSkippedProfiles(const QStringList& skipped);
    void inform(const QString& text);

    Services& m_services;
    HistoryService& m_historyService;
    std::unique_ptr<HistoryCollection> m_history;
    SettingsFile m_settings;

    Ledger& m_ledger;
    QString m_runDay;
    // The day that was today when the window last looked at the clock.
    QDate m_today;
    QTimer m_calendarTimer;
    bool m_exiting = false;
    // Where the focus was when a command made the window busy, and where disabling the buttons moved it.
    QPointer<QWidget> m_focusBeforeBusy;
    QPointer<QWidget> m_focusMovedTo;
    std::atomic<bool> m_cancel{false};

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
    ListRows* m_rows = nullptr;
    QProgressBar* m_totalGauge = nullptr;
    BusyAnimation* m_busyAnimation = nullptr;
    LinkLabel* m_updateNotesLink = nullptr;
    LinkLabel* m_suggestionsLink = nullptr;
    QLabel* m_updateNotesBullet = nullptr;
    QLabel* m_suggestionsBullet = nullptr;
    QLabel* m_skippedProfilesNote = nullptr;
    QPointer<BoardLinksPanel> m_panel;
    QPointer<PeriodChart> m_chart;
    // The folder the last export went to; the file dialog opens there.
    QString m_exportFolder;
    QPixmap m_background;
};

// The chat address for a messenger number typed by the user, or empty when the text is not a number.
QString chatAddress(const QString& numberText);
