/*
 * Builds the dialog that 修改本日数据 opens, with one line edit per count in column order. Every edit of
 * a box calls check(), which marks the boxes that hold no count, shows or hides the hint, and
 * enables OK only when all six boxes parse. counts() reads the boxes through
 * DayCorrection::countOf, the same rule the command line uses. DialogCountsEditor runs the dialog
 * modally and hands back the counts, or nothing when it is cancelled.
 */
#include "daycountsdialog.h"

#include "daycorrection.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The dialog's own texts.
const QString Caption = QStringLiteral("修改本日数据");
const QString CountsOf = QStringLiteral("%1 的数量：");
const QString CountWanted = QStringLiteral("请在每一栏填写 0 到 2147483647 之间的整数。");

} // namespace

DayCountsDialog::DayCountsDialog(const QString& date, const DayCounts& shown, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dayCounts"));
    setWindowTitle(Caption);
    auto* layout = new QVBoxLayout(this);
    // %1 takes the date string exactly as the caller passes it.
    layout->addWidget(new QLabel(CountsOf.arg(date), this));
    auto* form = new QFormLayout;
    layout->addLayout(form);
    for (int c = 0; c < DayColumnCount; ++c) {
        const auto column = static_cast<DayColumn>(c);
        auto* box = new QLineEdit(QString::number(shown[column]), this);
        // Each box's object name is its column's short English name, so it can be found by name.
        box->setObjectName(DayCorrection::shortNames().at(c));
        // Every keystroke re-checks all six boxes, not just the one that changed.
        connect(box, &QLineEdit::textChanged, this, &DayCountsDialog::check);
        form->addRow(Ledger::columnName(column), box);
        m_boxes[static_cast<std::size_t>(c)] = box;
    }
    m_hint = new QLabel(CountWanted, this);
    m_hint->setObjectName(QStringLiteral("hint"));
    // Only the hint's palette is changed, so only its text turns red.
    QPalette red = m_hint->palette();
    red.setColor(QPalette::WindowText, QColor(0xA0, 0x20, 0x20));
    m_hint->setPalette(red);
    layout->addWidget(m_hint);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
    // Runs once at construction so that counts shown which do not parse are marked, and OK
    // disabled, before the user types anything.
    check();
}

std::optional<DayCounts> DayCountsDialog::counts() const {
    DayCounts counts;
    for (std::size_t c = 0; c < m_boxes.size(); ++c) {
        // The first box that holds no count makes the whole result empty, so a partial set of
        // counts is never returned.
        const std::optional<std::int32_t> value = DayCorrection::countOf(m_boxes[c]->text());
        if (!value)
            return std::nullopt;
        counts.values[c] = *value;
    }
    return counts;
}

QPushButton* DayCountsDialog::okButton() const {
    return m_buttons->button(QDialogButtonBox::Ok);
}

void DayCountsDialog::check() {
    bool allCounts = true;
    for (QLineEdit* box : m_boxes) {
        const bool isCount = DayCorrection::countOf(box->text()).has_value();
        // An empty style sheet takes back the red background once the box holds a count again.
        box->setStyleSheet(isCount ? QString() : QStringLiteral("QLineEdit { background: #FFE0E0; }"));
        allCounts = allCounts && isCount;
    }
    m_hint->setVisible(!allCounts);
    okButton()->setEnabled(allCounts);
}

std::optional<DayCounts> DialogCountsEditor::edit(const QString& date, const DayCounts& shown, QWidget* parent) {
    DayCountsDialog dialog(date, shown, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepted returns whatever counts() gives, which can still be empty, and the caller gets that
    // as it is.
    return dialog.counts();
}
