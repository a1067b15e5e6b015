#pragma once

#include "cursoranimation.h"

#include <QTimer>
#include <QWidget>

// Shows the frames of a cursor animation at their natural size, each for its own delay. The timer is armed for
// one step at a time, so a still image costs nothing and a moving one wakes once per frame.
class AniPlayer : public QWidget {
    Q_OBJECT

public:
    AniPlayer(CursorAnimation animation, QWidget* parent);

    int stepCount() const { return int(m_animation.steps().size()); }
    int currentStep() const { return m_step; }
    const QImage& currentImage() const;
    bool isTicking() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void advance();
    void armTimer();
    bool canBeSeen() const;

    CursorAnimation m_animation;
    QTimer m_timer;
    int m_step = 0;
};
