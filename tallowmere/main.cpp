#include "currentbrowserhistory.h"
#include "datafolder.h"
#include "desktopshell.h"
#include "frmhistory.h"
#include "lockfileinstance.h"
#include "messagedialogs.h"
#include "services.h"
#include "settingsfile.h"
#include "sqlitecopy.h"
#include "systemclock.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallowmere"));

    MessageDialogs dialogs;
    // The user's counts and settings live in the data folder; without it there is nothing to count into.
    DataFolder location(QCoreApplication::applicationFilePath());
    if (!openDataFolder(location, dialogs, QApplication::applicationName()))
        return 1;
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

    frmHistory window(services, history);
    if (!window.Load())
        return 0;
    window.show();
    return app.exec();
}
