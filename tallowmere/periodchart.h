#pragma once

#include "pastretrieval.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class Dialogs;
class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QPrinter;
class QPushButton;

// A retrieval's period as a chart: the count columns that the list shows in the mode, per day, week or month, as
// stacked bars or as lines, each column's sum in the legend. It can be saved as a PNG picture and printed.
class PeriodChart : public QWidget {
    Q_OBJECT
public:
    enum class Grouping { Day, Week, Month };
    enum class Style { StackedBars, Lines };

    // One column's values, one for each group, in the order of the groups.
    struct Series {
        QString column;
        std::vector<std::int64_t> values;
        std::int64_t sum = 0;
    };

    // Asks where to print; false when the user called it off.
    using PrinterQuestion = std::function<bool(QPrinter&, QWidget* parent)>;

    PeriodChart(RetrievalRows rows, Dialogs& dialogs, PrinterQuestion askPrinter = {},
                QWidget* parent = nullptr);

    // Days up to two months, weeks up to two years, months beyond.
    static Grouping groupingFor(qint64 days);
    // The groups' names and each shown column's values over the days listed, for the grouping.
    static QStringList groups(const RetrievalRows& rows, Grouping grouping);
    static std::vector<Series> series(const RetrievalRows& rows, Grouping grouping);

    Grouping grouping() const { return m_grouping; }
    Style style() const { return m_style; }
    void setGrouping(Grouping grouping);
    void setStyle(Style style);
    QChart* chart() const;

    // The chart as a picture of the chart view's size.
    bool savePng(const QString& path) const;

private:
    void rebuild();
    // Labels every group when the labels fit side by side or turned upright, otherwise every n-th group, so that
    // no label is cut short.
    void fitLabels();
    void saveAsked();
    void printAsked();

    RetrievalRows m_rows;
    Dialogs& m_dialogs;
    PrinterQuestion m_askPrinter;
    Grouping m_grouping;
    Style m_style = Style::StackedBars;
    QStringList m_groupNames;
    QCategoryAxis* m_groupAxis = nullptr;
    qsizetype m_labelStep = 0;
    QChartView* m_view = nullptr;
    QComboBox* m_groupingBox = nullptr;
    QComboBox* m_styleBox = nullptr;
};
