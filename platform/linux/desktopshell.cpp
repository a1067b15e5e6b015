#include "desktopshell.h"

#include <QDesktopServices>
#include <QUrl>

void DesktopShell::open(const QString& address, int /*showCommand*/)
{
    // The desktop decides how the opened window shows; a handler that is missing is not reported.
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}
