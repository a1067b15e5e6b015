#pragma once

#include "ledger.h"
#include "teamreport.h"

#include <QDate>
#include <QFutureWatcher>
#include <QString>
#include <QWidget>

class Dialogs;
class QCheckBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTreeWidget;

// The team's period for its lead, read only: for every administrator's schema on the server that the login may read,
// the period's sums of each column (or, by day, each day and then the sums), and under the list which schemas it
// could not read. Reached from the retrieval list's context menu ("团队汇总…") when the ledger is on a server; its
// rows are exported as a CSV file as the retrieval list's are. The period is read off the window's thread.
class TeamWindow : public QWidget {
    Q_OBJECT
public:
    TeamWindow(Dialogs& dialogs, const Ledger& ledger, const QDate& first, const QDate& last,
               QWidget* parent = nullptr);
    ~TeamWindow() override;

    // Reads the period the pickers show; the list follows when the reading is done.
    void refresh();
    // The list's rows as a CSV file, where the user says.
    void exportCsv();
    // Whether a reading is under way, until the list shows it.
    bool busy() const;

private:
    void showReading(const TeamReport::Reading& reading);
    void fillList();

    Dialogs& m_dialogs;
    const Ledger& m_ledger;
    QDateEdit* m_firstDayPicker = nullptr;
    QDateEdit* m_lastDayPicker = nullptr;
    QCheckBox* m_byDayBox = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_unreadableNote = nullptr;
    QFutureWatcher<TeamReport::Reading> m_reading;
    // The period last read, and its days.
    TeamPeriod m_period;
    QDate m_first;
    QDate m_last;
    bool m_read = false;
    // The period of the reading under way.
    bool m_waiting = false;
    QDate m_readingFirst;
    QDate m_readingLast;
    QString m_exportFolder;
};
