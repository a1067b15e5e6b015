/*
 * Tests DayCountsDialog, which holds one text box per count and enables OK only while every box
 * holds a valid count, and DialogCountsEditor, whose edit() shows that dialog and returns the
 * counts or nothing. The edit() call only returns once the dialog closes, so whenOpen sets up a
 * polling timer first that finds the open dialog and clicks or types into it.
 */
#include "daycountsdialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

const DayCounts Shown{{1, 2, 3, 4, 5, 6}};

// Only plain ASCII digits from 0 to 2147483647 are accepted, and leading zeros are fine. Signs,
// spaces, decimals, full-width digits, an empty box and any value above the int32 maximum disable
// OK, show the hint and make counts() empty.
TEST(DayCountsDialogTest, OkTakesOnlyCountsFrom0To2147483647) {
    DayCountsDialog dialog(QStringLiteral("2008-3-13"), Shown);
    EXPECT_EQ(dialog.box(DayColumn::Featured)->text(), QStringLiteral("6"));
    EXPECT_EQ(dialog.counts(), Shown);
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    const struct {
        const char* typed;
        std::optional<std::int32_t> count;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {" 5", std::nullopt},
        {"+5", std::nullopt},
        {"５", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
    };
    auto* hint = dialog.findChild<QLabel*>(QStringLiteral("hint"));
    ASSERT_NE(hint, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Only the moves box changes, so a valid entry must differ from Shown in that one column.
        dialog.box(DayColumn::Moves)->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog.okButton()->isEnabled(), c.count.has_value());
        EXPECT_EQ(hint->isHidden(), c.count.has_value());
        if (c.count) {
            DayCounts expected = Shown;
            expected[DayColumn::Moves] = *c.count;
            EXPECT_EQ(dialog.counts(), expected);
        } else {
            EXPECT_EQ(dialog.counts(), std::nullopt);
        }
    }
}

// Runs `drive` on the counts dialog once it is open.
void whenOpen(std::function<void(DayCountsDialog&)> drive) {
    // The timer has no parent; deleteLater frees it once the dialog is found, and stopping it
    // first keeps drive from running twice.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, drive] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<DayCountsDialog*>(widget); dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                drive(*dialog);
                return;
            }
        }
    });
    timer->start(10);
}

TEST(DayCountsDialogTest, TheEditorGivesTheCountsOnOkAndNothingOnCancel) {
    DialogCountsEditor editor;
    whenOpen([](DayCountsDialog& dialog) {
        dialog.box(DayColumn::Answers)->setText(QStringLiteral("-3"));
        // OK refuses while a box holds no count.
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        dialog.box(DayColumn::Answers)->setText(QStringLiteral("9"));
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    });
    // The refused click leaves the dialog open, so the result holds the later 9 together with the
    // other counts from Shown.
    EXPECT_EQ(editor.edit(QStringLiteral("2008-3-13"), Shown, nullptr), (DayCounts{{9, 2, 3, 4, 5, 6}}));

    whenOpen([](DayCountsDialog& dialog) {
        dialog.box(DayColumn::Answers)->setText(QStringLiteral("9"));
        // Escape cancels even though a box was edited, so the editor returns no counts.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(editor.edit(QStringLiteral("2008-3-13"), Shown, nullptr), std::nullopt);
}

} // namespace
