#include "messagedialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

int captionWidth(const QMessageBox& box) {
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    return QFontMetrics(title).horizontalAdvance(box.windowTitle());
}

// A box of a short text is as wide as its caption and the title bar's buttons need; a wide one is left as it is.
TEST(MessageDialogsTest, ABoxIsWideEnoughForItsCaption) {
    QMessageBox narrow(QMessageBox::NoIcon, QStringLiteral("Tallowmere"), QStringLiteral("程序已经在运行！"),
                       QMessageBox::Ok);
    ASSERT_LT(narrow.layout()->sizeHint().width(), captionWidth(narrow) + 100) << "the box was never too narrow";
    MessageDialogs::fitCaption(narrow);
    EXPECT_GE(narrow.layout()->sizeHint().width(), captionWidth(narrow) + 100);

    QMessageBox wide(QMessageBox::NoIcon, QStringLiteral("Pennalux"), QString(120, QChar(u'数')), QMessageBox::Ok);
    const int before = wide.layout()->sizeHint().width();
    MessageDialogs::fitCaption(wide);
    EXPECT_EQ(wide.layout()->sizeHint().width(), before);
}

} // namespace
