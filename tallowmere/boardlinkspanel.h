#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class Shell;
class QPushButton;
class LinkLabel;

// The board links panel: the daily announcement and one link per forum board where administrators sign in.
// A board link closes the panel after its page was handed to the shell; the announcement leaves it open.
// Wherever it is moved, the panel stays inside the usable area of its screen.
class BoardLinksPanel : public QWidget {
    Q_OBJECT

public:
    explicit BoardLinksPanel(Shell& shell, QWidget* parent = nullptr);

    struct Board {
        const char* control;
        QString caption;
        int number;
    };
    static const std::vector<Board>& boards();
    static QString boardAddress(int number);
    static QString announcementAddress();

    // Where the panel goes beside its owner window (frame rectangles, in the owner screen's usable area): right of
    // the window when it fits there, else left of it, else as far towards that side as the area allows; level
    // with the window's top as far as the area allows.
    static QPoint placement(const QRect& available, const QRect& owner, const QSize& panel);
    // Moves the panel beside the window, on the window's screen.
    void placeBeside(const QWidget& owner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QPixmap m_background;
    LinkLabel* m_announcementLink = nullptr;
    QPushButton* m_closeButton = nullptr;
};
