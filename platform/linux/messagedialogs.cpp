/*
 * Thin wrappers over QMessageBox and QFileDialog. Every box gets the "确定"/"取消" button texts and a
 * width that leaves room for its caption before it is shown. inform() and ask() are modal to the
 * active window and block in exec(). notify() returns at once and leaves a box that frees itself
 * when closed.
 */
#include "messagedialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>

namespace {

// Room a title bar takes beside its caption: its buttons and margins, at the usual sizes.
constexpr int TitleBarRoom = 140;

// The programs' texts name the buttons "[确定]" and "[取消]"; the boxes carry those names.
void nameButtons(QMessageBox& box)
{
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setText(QStringLiteral("确定"));
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel))
        cancel->setText(QStringLiteral("取消"));
}

} // namespace

void MessageDialogs::fitCaption(QMessageBox& box) {
    // The caption is measured in the bold title-bar font, plus TitleBarRoom; a 200-pixel caption,
    // say, wants 340.
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    const int wanted = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + TitleBarRoom;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // A box already that wide, or one whose layout is not a grid, is left as it is.
    if (!grid || box.sizeHint().width() >= wanted)
        return;
    // A fixed-height spacer in a new row across all columns makes the box at least `wanted` wide
    // without moving its contents.
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void MessageDialogs::inform(const QString& text, const QString& caption, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    nameButtons(box);
    fitCaption(box);
    box.exec();
}

void MessageDialogs::notify(const QString& text, const QString& caption) {
    // Without a parent and modeless, so the caller goes on at once.
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok);
    nameButtons(*box);
    fitCaption(*box);
    // Nothing keeps the pointer, so the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

Answer MessageDialogs::ask(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    QApplication::activeWindow());
    nameButtons(box);
    fitCaption(box);
    // Any result but the Ok button, Cancel or a closed box, gives Cancel.
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

QString MessageDialogs::saveFileName(const QString& caption, const QString& suggested, const QString& filter)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggested, filter);
}
