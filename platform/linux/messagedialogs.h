#pragma once

#include "dialogs.h"

// Message boxes on the desktop, modal to the active window.
class MessageDialogs : public Dialogs {
public:
    void inform(const QString& text, const QString& caption, MessageIcon icon) override;
    void notify(const QString& text, const QString& caption) override;
    Answer ask(const QString& text, const QString& caption) override;
    QString saveFileName(const QString& caption, const QString& suggested, const QString& filter) override;
};
