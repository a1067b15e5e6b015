#pragma once

#include <QString>

enum class Answer { Ok, Cancel };
enum class MessageIcon { None, Information };

// Message boxes. A box that names no caption of its own gets the program's title from its caller.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A message with an OK button.
    virtual void inform(const QString& text, const QString& caption, MessageIcon icon = MessageIcon::Information) = 0;
    // A message with an OK button that does not wait for the user: the program goes on while it shows.
    virtual void notify(const QString& text, const QString& caption) = 0;
    // A question with OK and Cancel and the information icon; closing the box counts as Cancel.
    virtual Answer ask(const QString& text, const QString& caption) = 0;
    // Asks where to save a file, offering `suggested` (a folder and a file name) first; `filter` names the kinds
    // of file shown. The empty text when the user called it off.
    virtual QString saveFileName(const QString& caption, const QString& suggested, const QString& filter) = 0;
};
