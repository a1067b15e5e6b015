#pragma once

#include "cachecounter.h"

#include <QObject>

#include <functional>
#include <vector>

// Records the counts a counter gives for its window, on the thread that gives them.
struct CountsRecorder {
    std::vector<int> recommendShown;
    std::vector<int> featuredShown;
    // Runs after each recording; a test may stop the walk or throw from it to stop the program there.
    std::function<void()> onShown;

    void follow(CacheCounter& counter) {
        QObject::disconnect(m_connection);
        m_connection = QObject::connect(
            &counter, &CacheCounter::countsChanged, &counter,
            [this](int recommend, int featured) {
                recommendShown.push_back(recommend);
                featuredShown.push_back(featured);
                if (onShown)
                    onShown();
            },
            Qt::DirectConnection);
    }
    ~CountsRecorder() { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};
