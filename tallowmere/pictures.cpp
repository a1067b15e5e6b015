/*
 * Draws the program's pictures with QPainter into new pixmaps, so no image files are needed. Each
 * function makes, paints and returns its own pixmap and shares no state with the others. The fixed
 * sizes drawn here, 121 x 37 for the tally button and 13 x 13 for the link bullet, must match what
 * the header promises.
 */
#include "pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Pictures {

QPixmap windowBackground(const QSize& size)
{
    // The pixmap is not cleared first, because the gradient fill covers every pixel.
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(0xE8, 0xF1, 0xFB));
    sky.setColorAt(1.0, QColor(0xF0, 0xF0, 0xF0));
    p.fillRect(pixmap.rect(), sky);
    // A soft panel behind the commands on the right.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xC5, 0xD6, 0xEA));
    p.setBrush(QColor(255, 255, 255, 150));
    // The panel scales with the width. At 800 pixels wide it starts at x 620 and is 168 wide. The
    // separator line below stops at 0.765 of the width, just left of the panel.
    p.drawRoundedRect(QRectF(size.width() * 0.775, 8, size.width() * 0.21, size.height() * 0.86), 8, 8);
    p.setPen(QColor(0x9F, 0xB8, 0xD6));
    p.drawLine(14, 112, size.width() * 0.765, 112);
    QFont heading;
    // The families are tried in order, so the heading falls back to the serif face when the sans
    // face is missing.
    heading.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
    heading.setPixelSize(26);
    heading.setBold(true);
    p.setFont(heading);
    p.setPen(QColor(0x1F, 0x5F, 0xA8));
    p.drawText(QRectF(24, 24, size.width() * 0.7, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Vardune 管理员工作量统计"));
    QFont note = heading;
    note.setPixelSize(13);
    note.setBold(false);
    p.setFont(note);
    p.setPen(QColor(0x55, 0x6B, 0x85));
    p.drawText(QRectF(26, 68, size.width() * 0.7, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("回答 · 检举 · 转移 · 删除 · 推荐 · 加精"));
    return pixmap;
}

QIcon programIcon()
{
    QPixmap pixmap(32, 32);
    // The pixmap is cleared to transparent so that the rounded corners show what lies behind.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2B, 0x6C, 0xB0));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    // A tally mark: four strokes and one across.
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(8 + i * 5, 8), QPointF(8 + i * 5, 24));
    p.drawLine(QPointF(5, 21), QPointF(26, 11));
    return QIcon(pixmap);
}

QPixmap tallyButton()
{
    QPixmap pixmap(121, 37);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, 37);
    face.setColorAt(0.0, QColor(0x5D, 0xA3, 0xE8));
    face.setColorAt(1.0, QColor(0x1F, 0x5F, 0xA8));
    p.setBrush(face);
    p.setPen(QColor(0x17, 0x4A, 0x85));
    // The half-pixel offset puts the one-pixel outline on pixel centres, and the 120 x 36
    // rectangle keeps it inside the 121 x 37 pixmap.
    p.drawRoundedRect(QRectF(0.5, 0.5, 120, 36), 7, 7);
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
    font.setPointSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("统计今日数据"));
    return pixmap;
}

QPixmap linkBullet()
{
    QPixmap pixmap(13, 13);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xE0, 0x6C, 0x1B));
    p.setPen(Qt::NoPen);
    QPainterPath arrow;
    // The three points make a triangle that points right, centred on row 6.5 of the 13-pixel
    // square.
    arrow.moveTo(3, 2);
    arrow.lineTo(11, 6.5);
    arrow.lineTo(3, 11);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return pixmap;
}

QPixmap panelBackground(const QSize& size)
{
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient shade(0, 0, size.width(), 0);
    shade.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    shade.setColorAt(1.0, QColor(0xE6, 0xEF, 0xFA));
    p.fillRect(pixmap.rect(), shade);
    p.setPen(QColor(0x6F, 0x93, 0xC2));
    // Shrinking by one pixel on the right and bottom keeps the outline inside the pixmap.
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return pixmap;
}

} // namespace Pictures
