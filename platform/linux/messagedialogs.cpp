#include "messagedialogs.h"

#include <QApplication>
#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>

namespace {

// The programs' texts name the buttons "[确定]" and "[取消]"; the boxes carry those names.
void nameButtons(QMessageBox& box)
{
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setText(QStringLiteral("确定"));
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel))
        cancel->setText(QStringLiteral("取消"));
}

} // namespace

void MessageDialogs::inform(const QString& text, const QString& caption, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    nameButtons(box);
    box.exec();
}

void MessageDialogs::notify(const QString& text, const QString& caption) {
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok);
    nameButtons(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

Answer MessageDialogs::ask(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                    QApplication::activeWindow());
    nameButtons(box);
    return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

QString MessageDialogs::saveFileName(const QString& caption, const QString& suggested, const QString& filter)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggested, filter);
}
