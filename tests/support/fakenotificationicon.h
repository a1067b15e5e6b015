#pragma once

#include "notificationicon.h"

#include <QString>

// A notification area in memory: the test says whether the desktop has one and plays the pointer's events; the
// tooltip and the context menu are kept for the test to read and use.
class FakeNotificationIcon : public NotificationIcon {
public:
    bool available() const override { return hasArea; }
    void add(const QIcon&, const QString& tip) override {
        ++addCalls;
        if (shown)
            return;
        shown = true;
        this->tip = tip;
    }
    void remove() override { shown = false; }
    bool isAdded() const override { return shown; }
    void setToolTip(const QString& tip) override { this->tip = tip; }
    void setContextMenu(QMenu* menu) override { this->menu = menu; }

    void press(IconMouse event) { reportMouse(event); }

    bool hasArea = true;
    bool shown = false;
    int addCalls = 0;
    QString tip;
    QMenu* menu = nullptr;
};
