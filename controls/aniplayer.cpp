#include "aniplayer.h"

#include <QEvent>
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
    // A window restored from the task bar tells only itself; the player listens to be woken up again.
    window()->installEventFilter(this);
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
    // Hidden or minimised (its window put away into the notification area or the task bar), it stops waking
    // the program until it can be seen again.
    if (canBeSeen())
        armTimer();
}

bool AniPlayer::canBeSeen() const {
    return isVisible() && !window()->isMinimized();
}

void AniPlayer::showEvent(QShowEvent*) {
    if (!m_timer.isActive() && canBeSeen())
        armTimer();
}

bool AniPlayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::WindowStateChange && !m_timer.isActive() && canBeSeen())
        armTimer();
    return QWidget::eventFilter(watched, event);
}

void AniPlayer::armTimer() {
    const int delay = m_animation.steps()[size_t(m_step)].delayMs;
    if (delay < 0 || stepCount() < 2)
        return;
    m_timer.start(std::max(delay, kShortestDelayMs));
}
