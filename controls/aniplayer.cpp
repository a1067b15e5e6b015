#include "aniplayer.h"

#include <QPainter>

#include <algorithm>

namespace {
// A frame shorter than this would keep the event loop busy for nothing the eye can see.
constexpr int kShortestDelayMs = 10;
} // namespace

AniPlayer::AniPlayer(CursorAnimation animation, QWidget* parent) : QWidget(parent), m_animation(std::move(animation)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(m_animation.size());
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AniPlayer::advance);
    armTimer();
}

const QImage& AniPlayer::currentImage() const {
    return m_animation.images()[size_t(m_animation.steps()[size_t(m_step)].image)];
}

void AniPlayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, currentImage());
}

void AniPlayer::advance() {
    m_step = (m_step + 1) % stepCount();
    update();
    // Hidden (its window minimised into the notification area), it stops waking the program until shown again.
    if (isVisible())
        armTimer();
}

void AniPlayer::showEvent(QShowEvent*) {
    if (!m_timer.isActive())
        armTimer();
}

void AniPlayer::armTimer() {
    const int delay = m_animation.steps()[size_t(m_step)].delayMs;
    if (delay < 0 || stepCount() < 2)
        return;
    m_timer.start(std::max(delay, kShortestDelayMs));
}
