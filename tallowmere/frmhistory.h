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

namespace tallowmere {
class Form1;
}

// The statistics window: the daily tally, past-data retrieval, the maintenance commands and the forum links.
class frmHistory : public QWidget {
    Q_OBJECT

public:
    frmHistory(Services& services, HistoryService& history, Ledger& ledger, QWidget* parent = nullptr);
    ~frmHistory() override;

    // The start-up sequence. False when another copy of the program runs: the caller then ends the program.
    bool Load();

    // The board links panel, when it is open.
    tallowmere::Form1* boardLinksPanel() const;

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

    void tallyClicked();            // AeroButton1
    void retrievalClicked();        // AeroButton2
    void clearHistoryClicked();     // AeroButton3
    void exitClicked();             // AeroButton4
    void machineSwitchClicked();    // AeroButton5
    // Sets this computer's baselines to 0; the failure's number, or 0.
    std::int32_t resetBaselines();
    void chatClicked();             // AeroButton6
    void sweeperModeClicked();      // C1
    void moxetTextChanged();        // Moxet length check

    void enterBusy(bool disableMode);
    void EndBusy();
    void ShowTotalGauge(qint64 grandTotal);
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

    QCheckBox* C1 = nullptr;
    QDateEdit* D1 = nullptr;
    QDateEdit* D2 = nullptr;
    QDateEdit* D3 = nullptr;
    QPushButton* AeroButton1 = nullptr;
    QPushButton* AeroButton2 = nullptr;
    QPushButton* AeroButton3 = nullptr;
    QPushButton* AeroButton4 = nullptr;
    QPushButton* AeroButton5 = nullptr;
    QPushButton* AeroButton6 = nullptr;
    QLineEdit* Moxet = nullptr;
    QTreeView* L1 = nullptr;
    ListRows* m_rows = nullptr;
    QProgressBar* A1 = nullptr;
    BusyAnimation* Ani1 = nullptr;
    LinkLabel* Link2 = nullptr;
    LinkLabel* Link3 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* SkipNote = nullptr;
    QPointer<tallowmere::Form1> m_panel;
    QPointer<PeriodChart> m_chart;
    // The folder the last export went to; the file dialog opens there.
    QString m_exportFolder;
    QPixmap m_background;
};

// The chat address for a messenger number typed by the user, or empty when the text is not a number.
QString chatAddress(const QString& numberText);
