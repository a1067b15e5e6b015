/*
 * A window that reads a team's period off its thread and lists it, either one sums row per schema
 * or by day. refresh checks the pickers and starts TeamReport::read on the thread pool.
 * m_reading's finished signal brings the result back to the window's thread in showReading.
 * showReading keeps the period and the dates it was read for, and fillList rebuilds the list from
 * them. The by-day box and the CSV export work only on that kept period, so neither one reads the
 * ledger again.
 */
#include "teamwindow.h"

#include "commandmessages.h"
#include "datetext.h"
#include "dialogs.h"
#include "periodexport.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// The window's own texts.
const QString Caption = QStringLiteral("团队汇总");
const QString FromText = QStringLiteral("从");
const QString ToText = QStringLiteral("到");
const QString ByDayText = QStringLiteral("按日列出");
const QString RefreshText = QStringLiteral("汇总");
const QString ExportCsvText = QStringLiteral("导出CSV…");
const QString ExportCaption = QStringLiteral("导出CSV");
const QString ExportFailed = QStringLiteral("无法保存文件：");
const QString RangeWrong = QStringLiteral("你的日期选择错误，日期1不能大于日期2，请重新选择！");
const QString NothingToExport = QStringLiteral("列表中没有可以导出的数据，请先汇总。");
const QString Reading = QStringLiteral("正在读取……");
const QString NobodyReadable = QStringLiteral("服务器上没有本登录可以读取的管理员数据。");

} // namespace

TeamWindow::TeamWindow(Dialogs& dialogs, const Ledger& ledger, const QDate& first, const QDate& last, QWidget* parent)
    : QWidget(parent, Qt::Window), m_dialogs(dialogs), m_ledger(ledger) {
    setObjectName(QStringLiteral("TeamWindow"));
    setWindowTitle(Caption);
    // The window deletes itself when closed, so its destructor, and with it the wait below, runs
    // on close.
    setAttribute(Qt::WA_DeleteOnClose);

    m_firstDayPicker = new QDateEdit(first, this);
    m_firstDayPicker->setObjectName(QStringLiteral("TeamFirstDay"));
    m_lastDayPicker = new QDateEdit(last, this);
    m_lastDayPicker->setObjectName(QStringLiteral("TeamLastDay"));
    for (QDateEdit* picker : {m_firstDayPicker, m_lastDayPicker}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy-M-d"));
    }
    m_byDayBox = new QCheckBox(ByDayText, this);
    m_byDayBox->setObjectName(QStringLiteral("TeamByDay"));
    m_refreshButton = new QPushButton(RefreshText, this);
    m_refreshButton->setObjectName(QStringLiteral("TeamRefresh"));
    m_exportButton = new QPushButton(ExportCsvText, this);
    m_exportButton->setObjectName(QStringLiteral("TeamExport"));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("TeamList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Right-clicking the list offers the same export as the button.
    auto* exportAction = new QAction(ExportCsvText, m_list);
    exportAction->setObjectName(QStringLiteral("TeamExportCsv"));
    m_list->addAction(exportAction);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_unreadableNote = new QLabel(this);
    m_unreadableNote->setObjectName(QStringLiteral("TeamUnreadable"));
    m_unreadableNote->setWordWrap(true);
    QPalette noteColours = m_unreadableNote->palette();
    noteColours.setColor(QPalette::WindowText, QColor(0xA0, 0x20, 0x20));
    m_unreadableNote->setPalette(noteColours);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(FromText, this));
    controls->addWidget(m_firstDayPicker);
    controls->addWidget(new QLabel(ToText, this));
    controls->addWidget(m_lastDayPicker);
    controls->addWidget(m_byDayBox);
    controls->addStretch();
    controls->addWidget(m_refreshButton);
    controls->addWidget(m_exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_list);
    layout->addWidget(m_unreadableNote);
    resize(760, 420);

    connect(m_refreshButton, &QPushButton::clicked, this, &TeamWindow::refresh);
    connect(m_exportButton, &QPushButton::clicked, this, &TeamWindow::exportCsv);
    connect(exportAction, &QAction::triggered, this, &TeamWindow::exportCsv);
    // By day or not, the list is made again from the period already read.
    connect(m_byDayBox, &QCheckBox::toggled, this, &TeamWindow::fillList);
    // The watcher signals on the window's thread, so showReading may touch widgets; the result is
    // a copy of the worker's Reading.
    connect(&m_reading, &QFutureWatcherBase::finished, this, [this] { showReading(m_reading.result()); });
    // The first reading starts as soon as the window is built, for the dates the caller gave.
    refresh();
}

TeamWindow::~TeamWindow() {
    // The reading uses the ledger, which outlives the window: it is only waited for.
    m_reading.waitForFinished();
}

bool TeamWindow::busy() const {
    return m_waiting;
}

void TeamWindow::refresh() {
    // Refresh is public, so it is guarded here as well as by the disabled button. A second reading
    // would replace the watched future.
    if (busy())
        return;
    const QDate first = m_firstDayPicker->date();
    const QDate last = m_lastDayPicker->date();
    if (first > last) {
        m_dialogs.inform(RangeWrong, Caption);
        return;
    }
    // The flag is set before the work starts and is cleared only in showReading, so busy() stays
    // true until the list has been updated.
    m_waiting = true;
    m_refreshButton->setEnabled(false);
    m_unreadableNote->setText(Reading);
    // The dates are kept apart from m_first and m_last, which only change once a reading succeeds.
    // Moving the pickers mid-read therefore does not change what is shown.
    m_readingFirst = first;
    m_readingLast = last;
    // The task captures the ledger by reference and the dates by value, but nothing of the window
    // itself.
    m_reading.setFuture(
        QtConcurrent::run([&ledger = m_ledger, first, last] { return TeamReport::read(ledger, first, last); }));
}

void TeamWindow::showReading(const TeamReport::Reading& reading) {
    m_waiting = false;
    m_refreshButton->setEnabled(true);
    // A failed reading keeps the period, dates and list already shown, and only clears the
    // "reading" note.
    if (reading.error != 0) {
        m_unreadableNote->clear();
        m_dialogs.inform(CommandMessages::retrieval(reading.error, LedgerPlace(m_ledger)), Caption);
        return;
    }
    m_period = reading.period;
    m_first = m_readingFirst;
    m_last = m_readingLast;
    m_read = true;
    fillList();
}

void TeamWindow::fillList() {
    // Before the first reading succeeds, toggling by-day leaves the list as it is.
    if (!m_read)
        return;
    const bool byDay = m_byDayBox->isChecked();
    const QStringList headers = TeamReport::headers(byDay);
    // Columns and headers are reset each time, because by-day has more columns than the sums
    // layout.
    m_list->clear();
    m_list->setColumnCount(static_cast<int>(headers.size()));
    m_list->setHeaderLabels(headers);
    QList<QTreeWidgetItem*> items;
    for (const QStringList& cells : TeamReport::rows(m_period, m_first, m_last, byDay))
        items << new QTreeWidgetItem(cells);
    m_list->addTopLevelItems(items);
    m_list->header()->resizeSections(QHeaderView::ResizeToContents);
    QString note = TeamReport::unreadableText(m_period);
    // With no readable member the list is empty, and the note says so. Any unreadable schemas go
    // on a second line below it.
    if (m_period.members.empty())
        note = note.isEmpty() ? NobodyReadable : NobodyReadable + QLatin1Char('\n') + note;
    m_unreadableNote->setText(note);
}

void TeamWindow::exportCsv() {
    if (m_list->topLevelItemCount() == 0) {
        m_dialogs.inform(NothingToExport, Caption);
        return;
    }
    // The first export suggests the Documents folder, or the home folder when Documents is not a
    // directory. Later exports suggest the folder last chosen.
    if (m_exportFolder.isEmpty()) {
        m_exportFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!QFileInfo(m_exportFolder).isDir())
            m_exportFolder = QDir::homePath();
    }
    // The name uses the dates of the period read, not the pickers' current dates.
    const QString name = QStringLiteral("团队工作量-%1-%2.csv").arg(dateText(m_first), dateText(m_last));
    const QString path =
        m_dialogs.saveFileName(ExportCaption, QDir(m_exportFolder).filePath(name), QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    m_exportFolder = QFileInfo(path).absolutePath();
    const QStringList headers = TeamReport::headers(m_byDayBox->isChecked());
    // The headers follow the by-day box, which always matches the list's columns because toggling
    // the box refills the list. Each cell is taken as the list's text.
    const QByteArray bytes = PeriodExport::csv(headers, m_list->topLevelItemCount(), [this, &headers](qsizetype i) {
        QStringList cells;
        const QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(i));
        for (int c = 0; c < headers.size(); ++c)
            cells << item->text(c);
        return cells;
    });
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        m_dialogs.inform(ExportFailed + path + QStringLiteral("\n") + file.errorString(), Caption);
}
