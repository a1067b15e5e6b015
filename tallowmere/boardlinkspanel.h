#pragma once

#include <QPixmap>
#include <QWidget>

class Shell;
class QPushButton;
class dLinkLabel;

namespace tallowmere {

// The board links panel: the daily announcement and one link per forum board where administrators sign in.
// A board link closes the panel after its page was handed to the shell; the announcement leaves it open.
class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(Shell& shell, QWidget* parent = nullptr);

    struct Board {
        const char* control;
        QString caption;
        int number;
    };
    static const std::vector<Board>& boards();
    static QString boardAddress(int number);
    static QString announcementAddress();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_background;
    dLinkLabel* dLinkLabel2 = nullptr;
    QPushButton* AeroButton1 = nullptr;
};

} // namespace tallowmere
