#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The counter's pictures, drawn in code so that no picture file is needed.
namespace CounterPictures {
// The whole visible skin of the borderless window.
QPixmap skin(const QSize& size);
// The window's icon, which is also the notification-area icon.
QIcon icon();
} // namespace CounterPictures
