/*
 * Shows the notification icon through a QSystemTrayIcon that is made only on the first add() and
 * kept from then on. The tray's activations are turned into IconMouse reports for the base class.
 * A menu set before that is kept in m_menu and handed over when the tray is made. remove() only
 * hides it.
 */
#include "systemtrayicon.h"

#include <QSystemTrayIcon>

SystemTrayIcon::SystemTrayIcon() = default;

SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::add(const QIcon& icon, const QString& tip) {
    if (!m_tray) {
        // Made once, so the activated connection below is made only once too.
        m_tray = std::make_unique<QSystemTrayIcon>();
        // The tray tells clicks apart only as far as the desktop lets it: a plain click ("trigger") is the
        // left button, the context request the right one.
        QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, m_tray.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 reportMouse(IconMouse::LeftButtonUp);
                                 break;
                             case QSystemTrayIcon::Context:
                                 reportMouse(IconMouse::RightButtonUp);
                                 break;
                             case QSystemTrayIcon::MiddleClick:
                                 reportMouse(IconMouse::MiddleButtonUp);
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 reportMouse(IconMouse::DoubleClick);
                                 break;
                             case QSystemTrayIcon::Unknown:
                                 // Activations the desktop cannot name are ignored.
                                 break;
                             }
                         });
        // A menu set before the first add() reaches the tray here.
        m_tray->setContextMenu(m_menu);
    }
    const bool area = available();
    if (m_tray->isVisible()) {
        // A visible icon keeps its icon and tip, unless it was shown without a notification area
        // and one is there now. Then it is shown again: m_shownWithArea false and area true hides
        // it and shows it anew.
        if (m_shownWithArea || !area)
            return;
        m_tray->hide();
    }
    m_tray->setIcon(icon);
    m_tray->setToolTip(tip);
    m_tray->show();
    m_shownWithArea = area;
}

void SystemTrayIcon::remove() {
    // Hidden, not freed: a later add() shows the same tray with its connection and menu.
    if (m_tray)
        m_tray->hide();
}

bool SystemTrayIcon::isAdded() const {
    return m_tray && m_tray->isVisible();
}

void SystemTrayIcon::setToolTip(const QString& tip) {
    if (m_tray)
        m_tray->setToolTip(tip);
}

void SystemTrayIcon::setContextMenu(QMenu* menu) {
    m_menu = menu;
    if (m_tray)
        m_tray->setContextMenu(menu);
}
