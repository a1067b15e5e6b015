#include "busyanimation.h"

#include "aniplayer.h"
#include "colourvalue.h"
#include "cursoranimation.h"

#include <QPainter>

namespace {

const QString kFilenameKey = QStringLiteral("Filename");
const QString kPanelBorderKey = QStringLiteral("PanelBorder");
const QString kBackColorKey = QStringLiteral("BackColor");

constexpr int kStoredPanelBorder = BusyAnimation::Raised;
constexpr std::uint32_t kStoredBackColor = kButtonFace;
// The animation is placed for a standard pointer, whatever size the file's frames have.
constexpr int kPointerSize = 32;

// Layout values may come as signed or unsigned numbers or as text; colours above 0x7FFFFFFF arrive negative.
std::uint32_t colourValue(const QVariant& value) {
    return std::uint32_t(value.toLongLong());
}

// One-pixel bevel lines along the rectangle's edges: top and left in one colour, bottom and right in the other.
void drawBevel(QPainter& painter, const QRect& rect, const QColor& topLeft, const QColor& bottomRight) {
    if (rect.width() < 1 || rect.height() < 1)
        return;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), topLeft);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), bottomRight);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), bottomRight);
}

} // namespace

BusyAnimation::BusyAnimation(QWidget* parent) : QWidget(parent), m_backColor(kButtonFace) {
    // The panel paints every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

BusyAnimation::~BusyAnimation() {
    if (m_busy)
        stop();
    m_filename.clear();
}

void BusyAnimation::play() {
    // Truncating division: a 25-pixel panel puts the animation at -3, clipped by the panel.
    const int x = (width() - kPointerSize) / 2;
    const int y = (height() - kPointerSize) / 2;
    stop();
    auto animation = CursorAnimation::fromFile(m_filename);
    if (!animation)
        return;
    m_player = new AniPlayer(std::move(*animation), this);
    m_player->move(x, y);
    m_player->show();
    m_busy = true;
}

void BusyAnimation::stop() {
    delete m_player;
    m_player = nullptr;
    m_busy = false;
}

void BusyAnimation::setFileName(const QString& filename) {
    m_filename = filename;
    emit settingsChanged(kFilenameKey);
}

void BusyAnimation::setPanelBorder(int border) {
    m_panelBorder = border;
    update();
    emit settingsChanged(kPanelBorderKey);
}

void BusyAnimation::setBackColor(std::uint32_t colour) {
    m_backColor = colour;
    update();
    emit settingsChanged(kBackColorKey);
}

void BusyAnimation::loadSettings(const QVariantMap& stored) {
    m_filename = stored.value(kFilenameKey, QString()).toString();
    m_panelBorder = stored.value(kPanelBorderKey, kStoredPanelBorder).toInt();
    m_backColor = colourValue(stored.value(kBackColorKey, kStoredBackColor));
    update();
}

QVariantMap BusyAnimation::saveSettings() const {
    QVariantMap stored;
    if (!m_filename.isEmpty())
        stored.insert(kFilenameKey, m_filename);
    if (m_panelBorder != kStoredPanelBorder)
        stored.insert(kPanelBorderKey, m_panelBorder);
    if (m_backColor != kStoredBackColor)
        stored.insert(kBackColorKey, uint(m_backColor));
    return stored;
}

void BusyAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, toQColor(m_backColor, palette()));
    const QColor light = toQColor(kButtonHighlight, palette());
    const QColor shadow = toQColor(kButtonShadow, palette());
    switch (m_panelBorder) {
    case Raised:
        drawBevel(painter, area, light, shadow);
        break;
    case Sunken:
        drawBevel(painter, area, shadow, light);
        break;
    case Etched:
        // A groove: a sunken outer line and a raised inner one.
        drawBevel(painter, area, shadow, light);
        drawBevel(painter, area.adjusted(1, 1, -1, -1), light, shadow);
        break;
    default:
        break;
    }
}
