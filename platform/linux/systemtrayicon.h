#pragma once

#include "notificationicon.h"

#include <memory>

class QSystemTrayIcon;

// The notification icon through the desktop's tray (the StatusNotifier service or the X11 system tray).
class SystemTrayIcon : public NotificationIcon {
public:
    SystemTrayIcon();
    ~SystemTrayIcon() override;

    bool available() const override;
    void add(const QIcon& icon, const QString& tip) override;
    void remove() override;
    bool isAdded() const override;
    void setToolTip(const QString& tip) override;
    void setContextMenu(QMenu* menu) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
    // Given to the tray when it is made.
    QMenu* m_menu = nullptr;
    // Whether the desktop had a notification area when the icon was last shown.
    bool m_shownWithArea = false;
};
