#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

// Handles the program's events until `done` holds or `ms` milliseconds have passed; whether it held. For windows
// whose commands finish off the window's thread.
inline bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Waits until no open window of the kind `Window` is busy with a command.
template <typename Window> void settle() {
    EXPECT_TRUE(waitUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (const auto* window = qobject_cast<Window*>(widget); window && window->busy())
                return false;
        }
        return true;
    })) << "a command did not finish";
}
