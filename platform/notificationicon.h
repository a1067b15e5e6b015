#pragma once

#include <QString>

#include <functional>
#include <utility>

class QIcon;
class QMenu;

// What the pointer did over the notification icon.
enum class IconMouse { LeftButtonUp, RightButtonUp, MiddleButtonUp, DoubleClick };

// A program's icon in the desktop's notification area.
class NotificationIcon {
public:
    virtual ~NotificationIcon() = default;
    // Whether the desktop has a notification area now. A panel started after the program brings one later.
    virtual bool available() const = 0;
    // Shows the icon with its tooltip. Without a notification area the icon waits for one; adding it again once
    // the area is there puts it in for desktops that do not take in a waiting icon. Otherwise adding an icon that is
    // already there changes nothing.
    virtual void add(const QIcon& icon, const QString& tip) = 0;
    virtual void remove() = 0;
    virtual bool isAdded() const = 0;
    // Changes the tooltip, of the icon shown and of the icon added later.
    virtual void setToolTip(const QString& tip) = 0;
    // The menu the desktop opens on the icon's context request; null for none. The caller owns the menu and sets
    // null here before the menu goes.
    virtual void setContextMenu(QMenu* menu) = 0;

    // Called with each pointer event the icon reports.
    void setMouseHandler(std::function<void(IconMouse)> handler) { m_mouseHandler = std::move(handler); }

protected:
    void reportMouse(IconMouse event) {
        if (m_mouseHandler)
            m_mouseHandler(event);
    }

private:
    std::function<void(IconMouse)> m_mouseHandler;
};
