#pragma once

#include "countseditor.h"
#include "ledger.h"

#include <QDialog>

#include <array>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// 修改本日数据's dialog: a box for each of the day's six counts under its column's name, filled with the counts
// shown. OK takes the counts only while every box holds one (0 to 2147483647); a box that does not is marked, and
// the line above the buttons says what it takes.
class DayCountsDialog : public QDialog {
    Q_OBJECT

public:
    DayCountsDialog(const QString& date, const DayCounts& shown, QWidget* parent = nullptr);

    // The counts of the boxes, or nothing while one of them holds no count.
    std::optional<DayCounts> counts() const;
    QLineEdit* box(DayColumn column) const { return m_boxes[static_cast<std::size_t>(column)]; }
    QPushButton* okButton() const;

private:
    void check();

    std::array<QLineEdit*, DayColumnCount> m_boxes{};
    QLabel* m_hint = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

// The dialog, modal to the window that asks.
class DialogCountsEditor : public CountsEditor {
public:
    std::optional<DayCounts> edit(const QString& date, const DayCounts& shown, QWidget* parent) override;
};
