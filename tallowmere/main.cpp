#include "currentbrowserhistory.h"
#include "datafolder.h"
#include "desktopshell.h"
#include "ledger.h"
#include "lockfileinstance.h"
#include "messagedialogs.h"
#include "periodreport.h"
#include "qttranslations.h"
#include "services.h"
#include "settingsfile.h"
#include "siteaddress.h"
#include "sqlitecopy.h"
#include "systemclock.h"
#include "tallywindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTextStream>

#include <unistd.h>

namespace {

// `tallowmere --report …`, `--help` and `--version`: no window, no display, no reminder and no single-instance
// check; the database of the data folder is only read.
int report(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallowmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARDUNE_VERSION));
    const DataFolder folder(QCoreApplication::applicationFilePath());
    QFile out;
    // A standard output that is closed fails at the first write, and is said so.
    out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    QTextStream err(stderr);
    return PeriodReport::run(QCoreApplication::arguments(), folder.directory(), out, err);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (PeriodReport::wanted(arguments))
        return report(argc, argv);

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
