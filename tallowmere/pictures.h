#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The pictures of the statistics program, drawn in code so that no picture file is needed.
namespace Pictures {
QPixmap windowBackground(const QSize& size);
QIcon programIcon();
// The tally button's picture, 121 x 37 pixels.
QPixmap tallyButton();
// The small bullet beside a forum link, 13 x 13 pixels.
QPixmap linkBullet();
QPixmap panelBackground(const QSize& size);
} // namespace Pictures
