/*
 * Paints the counter's skin and icon with QPainter. `skin` fills a pixmap in the border colour,
 * then draws an outlined gradient body, a blue title strip with the program's name, and a white
 * rounded panel. `icon` renders a blue disc with a white tick at four sizes into one QIcon, from
 * which Qt picks the size nearest to each place it is shown.
 */
#include "counterpictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace CounterPictures {

QPixmap skin(const QSize& size) {
    QPixmap pixmap(size);
    // The fill gives the outermost pixels the border colour where the antialiased outline only
    // half covers them.
    pixmap.fill(QColor(38, 84, 150));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel pen on pixel centres, so the outline lies wholly
    // inside the pixmap; for a width of 178 it runs from 0.5 to 177.5.
    const QRectF whole(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);

    QLinearGradient body(0, 0, 0, size.height());
    body.setColorAt(0.0, QColor(232, 240, 252));
    body.setColorAt(1.0, QColor(196, 214, 240));
    painter.setPen(QPen(QColor(38, 84, 150), 1));
    painter.setBrush(body);
    painter.drawRect(whole);

    // The title strip, which is also where the window is dragged.
    QLinearGradient strip(0, 0, 0, 25);
    strip.setColorAt(0.0, QColor(74, 128, 204));
    strip.setColorAt(1.0, QColor(38, 84, 150));
    // Starting at 1 and 2 narrower keeps the 1-pixel border visible above and beside the strip.
    painter.fillRect(QRectF(1, 1, size.width() - 2, 24), strip);
    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPixelSize(12);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRectF(8, 1, size.width() - 16, 24), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pennalux"));

    // A white panel behind the animation, the counts and the check box.
    painter.setPen(QColor(150, 174, 210));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(6, 27.5, size.width() - 12, 63), 4, 4);
    return pixmap;
}

QIcon icon() {
    QIcon icon;
    for (const int side : {16, 22, 32, 48}) {
        QPixmap pixmap(side, side);
        // Transparent, so only the disc shows and the corners take the background.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal s = side;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(38, 84, 150));
        painter.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
        // A tick: a page counted.
        QPainterPath tick;
        // Points are fractions of the side, so the tick scales; at 16 it runs (4.16, 8.32), (6.88,
        // 11.2), (12.16, 5.12), with a pen 1.92 wide.
        tick.moveTo(s * 0.26, s * 0.52);
        tick.lineTo(s * 0.43, s * 0.70);
        tick.lineTo(s * 0.76, s * 0.32);
        painter.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
        // Painting ends before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace CounterPictures
