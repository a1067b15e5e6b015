#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

// Installs Qt's own translation of its standard texts (the buttons of message boxes, the file and print dialogs)
// for `locale` on `app`, from the translations Qt was installed with. The translator belongs to `app`; nothing when
// none is installed for the locale's languages, and the standard texts stay English.
QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale());
