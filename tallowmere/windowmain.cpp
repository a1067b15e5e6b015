#include "currentbrowserhistory.h"
#include "datafolder.h"
#include "desktopshell.h"
#include "ledger.h"
#include "lockfileinstance.h"
#include "messagedialogs.h"
#include "qttranslations.h"
#include "services.h"
#include "settingsfile.h"
#include "siteaddress.h"
#include "sqlitecopy.h"
#include "systemclock.h"
#include "tallywindow.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcessEnvironment>

// The window of tallowmere, from the module that the program loads when it opens its window.
extern "C" __attribute__((visibility("default"))) int vardune_tallowmere_window(int argc, char** argv) {
    QApplication app(argc, argv);
    // The standard dialogs (file, print) speak the user's language.
    installQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Tallowmere"));

    MessageDialogs dialogs;
    // The user's counts and settings live in the data folder; without it there is nothing to count into.
    DataFolder location(QCoreApplication::applicationFilePath());
    if (!openDataFolder(location, dialogs, QApplication::applicationName()))
        return 1;
    // Pages are told to be the site's by its address: without one that names a site, nothing could be counted.
    if (const QString refusal = SiteAddress(siteBaseUrlIn(location.directory())).refusal(); !refusal.isEmpty()) {
        dialogs.inform(refusal, QApplication::applicationName(), MessageIcon::Information);
        return 1;
    }
    SystemClock clock;
    DesktopShell shell;
    LockFileInstance instance(location.directory());
    Services services{dialogs, clock, shell, instance, location};

    CurrentBrowserHistory history(
        CurrentProfiles(settingReader(QDir(location.directory()).filePath(QStringLiteral("qdsetup.ini")),
                                      QStringLiteral("setup"), QStringLiteral("HistoryProfiles")),
                        QProcessEnvironment::systemEnvironment()),
        &clock);

    // Private copies of history files that a crash left behind; copies in use are locked and stay.
    SqliteCopy::removeLeftovers();

    // The ledger the settings name, chosen once: the logic and the windows never know which it is.
    const std::unique_ptr<Ledger> ledger = openLedger(location.directory());
    TallyWindow window(services, history, *ledger);
    // A Wayland compositor places every window itself: the panel cannot be put beside this one there.
    window.setBoardLinksInside(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
    if (!window.load())
        return 0;
    window.show();
    return app.exec();
}
