/*
 * Draws a retrieval's rows as a chart in a window of its own. groups() names every period between
 * the first and last listed day, and series() adds each stored day's shown counts into the period
 * that groupIndex() gives it. rebuild() turns both into a category axis, a value axis and bar or
 * line series, and runs again whenever the grouping or style changes. fitLabels() runs after each
 * rebuild and whenever the plot area changes, choosing the labels' angle and how many to skip.
 * Saving grabs the view as a PNG picture; printing scales the view onto the page, keeping its
 * shape.
 */
#include "periodchart.h"

#include "datetext.h"
#include "dialogs.h"
#include "ledger.h"
#include "listedday.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace {

// What the axis keeps clear around a label's text, in pixels: its padding on both sides and the text's margins,
// with some to spare.
constexpr qreal LabelPadding = 12;

QDate mondayOf(const QDate& day)
{
    // dayOfWeek() is 1 for Monday to 7 for Sunday; example: a Thursday (4) goes back 3 days.
    return day.addDays(1 - day.dayOfWeek());
}

qint64 groupIndex(const QDate& first, const QDate& day, PeriodChart::Grouping grouping)
{
    switch (grouping) {
    case PeriodChart::Grouping::Day:
        return first.daysTo(day);
    case PeriodChart::Grouping::Week:
        // Weeks run Monday to Sunday; example: from a Wednesday to the next Monday the Mondays are
        // 7 days apart, giving index 1.
        return mondayOf(first).daysTo(mondayOf(day)) / 7;
    case PeriodChart::Grouping::Month:
        break;
    }
    // Example: first day in November, day in February of the next year: 12 + 2 - 11 = 3.
    return qint64{day.year() - first.year()} * 12 + day.month() - first.month();
}

QDate lastListed(const RetrievalRows& rows)
{
    // A list of no days counts as its first day, so titles and file names still have an end date.
    return rows.first().addDays(std::max<qsizetype>(rows.days(), 1) - 1);
}

QString groupingName(PeriodChart::Grouping grouping)
{
    switch (grouping) {
    case PeriodChart::Grouping::Day:
        return QStringLiteral("按日");
    case PeriodChart::Grouping::Week:
        return QStringLiteral("按周");
    case PeriodChart::Grouping::Month:
        break;
    }
    return QStringLiteral("按月");
}

} // namespace

PeriodChart::Grouping PeriodChart::groupingFor(qint64 days)
{
    // Example: 62 days are charted by day, 63 to 731 by week, 732 or more by month.
    if (days <= 62)
        return Grouping::Day;
    if (days <= 731)
        return Grouping::Week;
    return Grouping::Month;
}

QStringList PeriodChart::groups(const RetrievalRows& rows, Grouping grouping)
{
    QStringList names;
    if (rows.days() == 0)
        return names;
    const QDate first = rows.first();
    const QDate last = lastListed(rows);
    // Every group between the first and last day gets a name, also those without a stored day.
    const qint64 count = groupIndex(first, last, grouping) + 1;
    names.reserve(count);
    const bool oneYear = first.year() == last.year();
    for (qint64 i = 0; i < count; ++i) {
        switch (grouping) {
        case Grouping::Day: {
            const QDate day = first.addDays(i);
            // Within one year the short month-day text is enough; across years the full date text
            // keeps labels apart.
            names << (oneYear ? QStringLiteral("%1-%2").arg(day.month()).arg(day.day()) : dateText(day));
            break;
        }
        case Grouping::Week: {
            int year = 0;
            // weekNumber() gives the ISO week and the year it belongs to, which can differ from
            // the Monday's year around the new year.
            const int week = mondayOf(first).addDays(7 * i).weekNumber(&year);
            names << QStringLiteral("%1年第%2周").arg(year).arg(week);
            break;
        }
        case Grouping::Month: {
            // Counting from the first of the month keeps addMonths() from moving a late day such
            // as the 31st.
            const QDate month = QDate(first.year(), first.month(), 1).addMonths(static_cast<int>(i));
            names << QStringLiteral("%1年%2月").arg(month.year()).arg(month.month());
            break;
        }
        }
    }
    return names;
}

std::vector<PeriodChart::Series> PeriodChart::series(const RetrievalRows& rows, Grouping grouping)
{
    std::vector<DayColumn> columns;
    // Only the columns the mode shows get a series, in column order.
    for (int c = 0; c < DayColumnCount; ++c) {
        if (ListedDay::shows(static_cast<DayColumn>(c), rows.sweeper()))
            columns.push_back(static_cast<DayColumn>(c));
    }
    const qsizetype count = groups(rows, grouping).size();
    std::vector<Series> out;
    // The list's header of a count column follows the date's.
    for (const DayColumn column : columns)
        out.push_back({listHeaders().at(static_cast<int>(column) + 1),
                       std::vector<std::int64_t>(static_cast<std::size_t>(count)), 0});
    if (count == 0)
        return out;
    const QDate first = rows.first();
    // Stored days come in no particular order; the sums do not depend on it.
    rows.forEachStored([&](const QDate& day, const DayRow& row) {
        const auto index = static_cast<std::size_t>(groupIndex(first, day, grouping));
        for (std::size_t s = 0; s < columns.size(); ++s) {
            out[s].values[index] += row.counts[columns[s]];
            out[s].sum += row.counts[columns[s]];
        }
    });
    return out;
}

PeriodChart::PeriodChart(RetrievalRows rows, Dialogs& dialogs, PrinterQuestion askPrinter, QWidget* parent)
    : QWidget(parent, Qt::Window), m_rows(std::move(rows)), m_dialogs(dialogs), m_askPrinter(std::move(askPrinter)),
      m_grouping(groupingFor(m_rows.days()))
{
    // The window frees itself when closed, so whoever opens it need not keep it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("工作量图表 %1 至 %2")
                       .arg(dateText(m_rows.first()), dateText(lastListed(m_rows))) +
                   (m_rows.sweeper() ? QStringLiteral("（扫水员统计方式）") : QString()));
    // Without a question given by the caller, Qt's print dialog asks.
    if (!m_askPrinter)
        m_askPrinter = [](QPrinter& printer, QWidget* owner) {
            QPrintDialog dialog(&printer, owner);
            return dialog.exec() == QDialog::Accepted;
        };

    m_view = new QChartView(new QChart, this);
    m_view->setObjectName(QStringLiteral("chartView"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMinimumSize(720, 420);

    m_groupingBox = new QComboBox(this);
    m_groupingBox->setObjectName(QStringLiteral("grouping"));
    for (const Grouping g : {Grouping::Day, Grouping::Week, Grouping::Month})
        m_groupingBox->addItem(groupingName(g), static_cast<int>(g));
    // Items are added in enum order, so an enum value doubles as its item's index here and in
    // setGrouping() and setStyle().
    m_groupingBox->setCurrentIndex(static_cast<int>(m_grouping));
    m_styleBox = new QComboBox(this);
    m_styleBox->setObjectName(QStringLiteral("style"));
    m_styleBox->addItem(QStringLiteral("堆积柱形"), static_cast<int>(Style::StackedBars));
    m_styleBox->addItem(QStringLiteral("折线"), static_cast<int>(Style::Lines));
    auto* save = new QPushButton(QStringLiteral("保存图片…"), this);
    save->setObjectName(QStringLiteral("save"));
    auto* print = new QPushButton(QStringLiteral("打印…"), this);
    print->setObjectName(QStringLiteral("print"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("分组："), this));
    bar->addWidget(m_groupingBox);
    bar->addWidget(new QLabel(QStringLiteral("样式："), this));
    bar->addWidget(m_styleBox);
    bar->addStretch();
    bar->addWidget(save);
    bar->addWidget(print);
    bar->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(bar);

    connect(m_groupingBox, &QComboBox::activated, this,
            [this](int index) { setGrouping(static_cast<Grouping>(m_groupingBox->itemData(index).toInt())); });
    connect(m_styleBox, &QComboBox::activated, this,
            [this](int index) { setStyle(static_cast<Style>(m_styleBox->itemData(index).toInt())); });
    connect(save, &QPushButton::clicked, this, &PeriodChart::saveAsked);
    connect(print, &QPushButton::clicked, this, &PeriodChart::printAsked);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // A resize changes the plot area, and the labels are fitted again for the new width.
    connect(m_view->chart(), &QChart::plotAreaChanged, this, &PeriodChart::fitLabels);
    rebuild();
}

QChart* PeriodChart::chart() const
{
    return m_view->chart();
}

void PeriodChart::setGrouping(Grouping grouping)
{
    m_grouping = grouping;
    m_groupingBox->setCurrentIndex(static_cast<int>(grouping));
    rebuild();
}

void PeriodChart::setStyle(Style style)
{
    m_style = style;
    m_styleBox->setCurrentIndex(static_cast<int>(style));
    rebuild();
}

void PeriodChart::rebuild()
{
    QChart* chart = m_view->chart();
    // m_groupAxis is cleared below because the loop deletes the axis it points at.
    chart->removeAllSeries();
    m_groupAxis = nullptr;
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }

    m_groupNames = groups(m_rows, m_grouping);
    const QStringList& names = m_groupNames;
    const std::vector<Series> columns = series(m_rows, m_grouping);
    // A category axis over the groups' indices can label only some of them, which the groups' own axis cannot.
    auto* categories = m_groupAxis = new QCategoryAxis;
    categories->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Group i sits at value i, so the range from -0.5 to count - 0.5 gives each group a slot one
    // wide centred on its index.
    categories->setStartValue(-0.5);
    categories->setRange(-0.5, static_cast<qreal>(names.size()) - 0.5);
    // A step of 0 matches no real step, so the fitting below always puts labels on the new axis.
    m_labelStep = 0;
    // Before the first layout the plot area is zero wide, so every group is labelled until
    // plotAreaChanged fits them again.
    fitLabels();
    auto* values = new QValueAxis;
    values->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(categories, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);

    std::int64_t top = 0;
    const auto legendName = [](const Series& s) {
        return QStringLiteral("%1（合计 %2）").arg(s.column).arg(s.sum);
    };
    if (m_style == Style::StackedBars) {
        auto* stack = new QStackedBarSeries;
        // Each group's stacked height is the sum of its columns, and the tallest sets the value
        // axis's top.
        std::vector<std::int64_t> heights(static_cast<std::size_t>(names.size()));
        for (const Series& s : columns) {
            auto* set = new QBarSet(legendName(s));
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                *set << static_cast<qreal>(s.values[i]);
                heights[i] += s.values[i];
            }
            stack->append(set);
        }
        for (const std::int64_t h : heights)
            top = std::max(top, h);
        chart->addSeries(stack);
        stack->attachAxis(categories);
        stack->attachAxis(values);
    } else {
        for (const Series& s : columns) {
            auto* line = new QLineSeries;
            line->setName(legendName(s));
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                line->append(static_cast<qreal>(i), static_cast<qreal>(s.values[i]));
                top = std::max(top, s.values[i]);
            }
            // Point markers are drawn only up to 62 groups, where they stay apart.
            line->setPointsVisible(names.size() <= 62);
            chart->addSeries(line);
            line->attachAxis(categories);
            line->attachAxis(values);
        }
    }
    // A top of at least 1 gives a period of zeros a range; applyNiceNumbers() then rounds the
    // range and ticks.
    values->setRange(0, static_cast<qreal>(std::max<std::int64_t>(top, 1)));
    values->applyNiceNumbers();
    // Six columns with their sums do not fit side by side under the chart; one above the other they do.
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setTitle(windowTitle());
}

void PeriodChart::fitLabels() {
    if (!m_groupAxis || m_groupNames.isEmpty())
        return;
    const qreal width = m_view->chart()->plotArea().width();
    const QFontMetricsF metrics(m_groupAxis->labelsFont());
    qreal widest = 0;
    for (const QString& name : std::as_const(m_groupNames))
        widest = std::max(widest, metrics.horizontalAdvance(name));
    // The axis gives each label that it shows an equal share of its width, and one share more.
    const auto fits = [&](qreal across, qsizetype step) {
        // Labels shown, rounded up; example: 10 groups with step 3 show 4 labels.
        const qsizetype shown = (m_groupNames.size() + step - 1) / step;
        // Example: a plot 500 pixels wide with 4 labels gives 500 / 5 = 100, which must be at
        // least the label's width plus 12.
        return width / static_cast<qreal>(shown + 1) >= across + LabelPadding;
    };
    // Before the chart is laid out every group is labelled; its first layout fits the labels.
    int angle = 0;
    qsizetype step = 1;
    // Turned upright a label needs only the font's height across the axis; the step grows until
    // that fits, up to the number of groups.
    if (width > 0 && !fits(widest, 1)) {
        angle = -90;
        while (step < m_groupNames.size() && !fits(metrics.height(), step))
            ++step;
    }
    // Unchanged step and angle leave the labels as they are, so repeated layout signals do no
    // work.
    if (step == m_labelStep && angle == m_groupAxis->labelsAngle())
        return;
    m_labelStep = step;
    // All old labels go before the new ones are appended at every step-th group's index.
    for (const QString& label : m_groupAxis->categoriesLabels())
        m_groupAxis->remove(label);
    for (qsizetype i = 0; i < m_groupNames.size(); i += step)
        m_groupAxis->append(m_groupNames.at(i), static_cast<qreal>(i));
    m_groupAxis->setLabelsAngle(angle);
}

bool PeriodChart::savePng(const QString& path) const
{
    // The picture has the view's current size on screen.
    return m_view->grab().save(path, "PNG");
}

void PeriodChart::saveAsked()
{
    const QString name = QStringLiteral("工作量图表-%1-%2.png").arg(dateText(m_rows.first()), dateText(lastListed(m_rows)));
    const QString path = m_dialogs.saveFileName(QStringLiteral("保存图片"), name, QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    if (!savePng(path))
        m_dialogs.inform(QStringLiteral("无法保存图片：") + path, QStringLiteral("Tallowmere"));
}

void PeriodChart::printAsked()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    if (!m_askPrinter(printer, this))
        return;
    QPainter painter;
    if (!painter.begin(&printer)) {
        m_dialogs.inform(QStringLiteral("无法打印：打印机没有准备好。"), QStringLiteral("Tallowmere"));
        return;
    }
    const QRect page = painter.viewport();
    QSize size = m_view->size();
    // Example: a view 800 by 400 on a page 1600 by 1200 scales to 1600 by 800, keeping its shape.
    size.scale(page.size(), Qt::KeepAspectRatio);
    painter.setViewport(page.x(), page.y(), size.width(), size.height());
    // The window is the view's own rectangle, so its coordinates map onto the scaled area of the
    // page.
    painter.setWindow(m_view->rect());
    m_view->render(&painter);
    painter.end();
}
