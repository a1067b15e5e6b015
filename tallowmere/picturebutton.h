#pragma once

#include <QPainter>
#include <QPushButton>

// A flat button that shows only its picture. The style draws no focus on a flat button, so this one draws a dotted
// frame itself, in the picture's light caption colour just inside its edge, whenever it has the focus and the
// window shows focus.
class PictureButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        QPainter painter(this);
        painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(4, 4, -5, -5));
    }
};
