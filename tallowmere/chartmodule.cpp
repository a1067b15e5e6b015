#include "periodchart.h"

// The chart window, from the module that the window loads when it shows its first chart.
extern "C" __attribute__((visibility("default"))) QWidget*
vardune_make_period_chart(const RetrievalRows& rows, Dialogs& dialogs, QWidget* parent) {
    return new PeriodChart(rows, dialogs, {}, parent);
}
