#pragma once

#include "dialogs.h"

class QMessageBox;

// Message boxes on the desktop, modal to the active window.
class MessageDialogs : public Dialogs {
public:
    void inform(const QString& text, const QString& caption, MessageIcon icon) override;
    void notify(const QString& text, const QString& caption) override;
    Answer ask(const QString& text, const QString& caption) override;
    QString saveFileName(const QString& caption, const QString& suggested, const QString& filter) override;

    // Widens a box so that the window's title bar has room for its caption beside the title bar's buttons: a box of
    // a short text is otherwise narrower than its caption, which the desktop then cuts.
    static void fitCaption(QMessageBox& box);
};
