/*
 * Builds a frameless window of fixed size holding an announcement link, one link per entry of the
 * static board list stacked in rows, and a centred close button over a painted background. After
 * the links are made, the window widens until every link fits, renews its background, and only
 * then places the button. placement and keptInside choose a spot beside an owner window, and
 * moveEvent pulls every later position back inside the screen's usable area.
 */
#include "boardlinkspanel.h"

#include "linklabel.h"
#include "pictures.h"
#include "screenunits.h"
#include "siteaddresses.h"

#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

QFont announcementFont()
{
    return ScreenUnits::cjkFont(QStringLiteral("新宋体"), QStringLiteral("NSimSun"), 9, true);
}

using ScreenUnits::songTi9;
constexpr auto px = ScreenUnits::twips;

// The position nearest to the wanted one at which the rectangle lies inside the area; the area's top left corner
// on a side where it is too large for it.
QPoint keptInside(const QRect& area, const QRect& wanted)
{
    // With an area from left 0 to right 1919, a rectangle 200 wide wanted at 1800 gives min(1800,
    // 1720) = 1720. One 2000 wide gives min(1800, -80) = -80, which the max raises to 0.
    const int x = std::max(area.left(), std::min(wanted.left(), area.right() + 1 - wanted.width()));
    const int y = std::max(area.top(), std::min(wanted.top(), area.bottom() + 1 - wanted.height()));
    return {x, y};
}

} // namespace

const std::vector<BoardLinksPanel::Board>& BoardLinksPanel::boards() {
    // Built once, on the first call, and shared by every later call; the order of the entries is
    // the top-to-bottom order of the links.
    static const std::vector<Board> list = {
        {"dLinkLabel1", QStringLiteral("时尚生活-Trellin讨论签到区"), 895635},
        {"dLinkLabel3", QStringLiteral("娱乐休闲-Trellin讨论签到区"), 930981},
        {"dLinkLabel4", QStringLiteral("电脑网络-Trellin讨论签到区"), 895885},
        {"dLinkLabel5", QStringLiteral("游戏东区-Trellin讨论签到区"), 978670},
        {"dLinkLabel6", QStringLiteral("游戏西区-Trellin讨论签到区"), 947415},
        {"dLinkLabel7", QStringLiteral("电子数码-Trellin讨论签到区"), 899478},
        {"dLinkLabel8", QStringLiteral("健康医学-Trellin讨论签到区"), 896524},
        {"dLinkLabel9", QStringLiteral("教育科学-Trellin讨论签到区"), 895828},
        {"dLinkLabel10", QStringLiteral("商业经济-Trellin讨论签到区"), 979806},
        {"dLinkLabel11", QStringLiteral("社会人文-Trellin讨论签到区"), 897580},
        {"dLinkLabel12", QStringLiteral("情感家庭-Trellin讨论签到区"), 896487},
        {"dLinkLabel13", QStringLiteral("体育运动-Trellin讨论签到区"), 958918},
        {"dLinkLabel14", QStringLiteral("艺术文学-Trellin讨论签到区"), 955091},
        {"dLinkLabel15", QStringLiteral("职场人际-Trellin讨论技术区"), 895827},
        {"dLinkLabel16", QStringLiteral("校园生活-Trellin讨论签到区"), 895771},
        {"dLinkLabel17", QStringLiteral("地区问题-Trellin技术讨论区"), 971185},
        {"dLinkLabel18", QStringLiteral("Moxet 专区-Trellin讨论签到区"), 895776},
    };
    return list;
}

QString BoardLinksPanel::boardAddress(int number) {
    // A plain http address joined from the forum host, the board number and the channel tag.
    return QStringLiteral("http://") + SiteAddresses::ForumHost + QStringLiteral("/bv/bi/") + QString::number(number) +
           QStringLiteral("/v.html?ch=") + SiteAddresses::BoardChannelTag;
}

QString BoardLinksPanel::announcementAddress() {
    return QStringLiteral("http://") + SiteAddresses::StaticHost + QStringLiteral("/vardune/editor/askadmin.htm");
}

BoardLinksPanel::BoardLinksPanel(Shell& shell, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tallowmere"));
    setWindowIcon(Pictures::programIcon());
    setGeometry(px(12780), px(2070), px(2325), px(7380));
    setFixedSize(px(2325), px(7380));
    // The background is made for the current size, so it is made again when the width changes
    // below.
    m_background = Pictures::panelBackground(size());

    m_announcementLink = new LinkLabel(shell, QStringLiteral("dLinkLabel2"), this);
    m_announcementLink->setObjectName(QStringLiteral("dLinkLabel2"));
    m_announcementLink->move(px(550), px(430));
    m_announcementLink->setCaptionFont(announcementFont());
    m_announcementLink->setCaption(QStringLiteral("官方公告每日必看"));
    m_announcementLink->setUrl(announcementAddress());
    m_announcementLink->setTextColor(255);
    m_announcementLink->setVisitedColor(255);
    m_announcementLink->setBackColor(16777215);
    m_announcementLink->setMousePointer(32649);

    int row = 0;
    for (const Board& board : boards()) {
        auto* link = new LinkLabel(shell, QString::fromLatin1(board.control), this);
        link->setObjectName(QString::fromLatin1(board.control));
        // Each board sits 360 below the one before, starting at 840. The seventeenth lands at 840
        // + 16 × 360 = 6600, above the close button at 6980.
        link->move(px(120), px(840 + 360 * row));
        link->setCaptionFont(songTi9());
        link->setCaption(board.caption);
        link->setUrl(boardAddress(board.number));
        link->setBackColor(16777215);
        link->setMousePointer(32649);
        link->setVisitedColor(0);
        // The link hands its address to the shell before it raises MouseUp, so the page opens first.
        connect(link, &LinkLabel::mouseUp, this, [this] { close(); });
        ++row;
    }

    // The captions were laid out for a narrower font than the ones this desktop may stand in with: the panel
    // widens so that no caption is cut.
    int widest = width();
    for (const QWidget* link : findChildren<LinkLabel*>())
        widest = std::max(widest, link->geometry().right() + px(120));
    if (widest > width()) {
        setFixedWidth(widest);
        m_background = Pictures::panelBackground(size());
    }

    m_closeButton = new QPushButton(QStringLiteral("关  闭"), this);
    m_closeButton->setObjectName(QStringLiteral("AeroButton1"));
    // Placed after the widening so that centring uses the final width.
    m_closeButton->setGeometry((width() - px(1095)) / 2, px(6980), px(1095), px(325));
    m_closeButton->setFont(songTi9());
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
}

QPoint BoardLinksPanel::placement(const QRect& available, const QRect& owner, const QSize& panel) {
    // With a usable area from 0 to 1919, an owner from 1500 to 1799 and a panel 300 wide, the
    // right-hand rectangle would end at 2099, past 1919, so the left-hand one starting at 1200 is
    // used. Had that one begun left of the area, the right-hand one stays, and keptInside pushes
    // it back.
    QRect wanted(QPoint(owner.right() + 1, owner.top()), panel);
    if (wanted.right() > available.right()) {
        const QRect left(QPoint(owner.left() - panel.width(), owner.top()), panel);
        if (left.left() >= available.left())
            wanted = left;
    }
    return keptInside(available, wanted);
}

void BoardLinksPanel::placeBeside(const QWidget& owner) {
    // When the owner has no screen, the panel stays where it is.
    if (const QScreen* screen = owner.screen())
        move(placement(screen->availableGeometry(), owner.frameGeometry(), frameGeometry().size()));
}

void BoardLinksPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The pixmap is drawn unscaled at the top left corner.
    p.drawPixmap(0, 0, m_background);
}

void BoardLinksPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The panel was widened for the desktop's fonts; a place chosen for its first width can run off a small screen.
    if (!isWindow())
        return;
    if (const QScreen* area = screen()) {
        const QRect frame = frameGeometry();
        // The move here raises another moveEvent, but by then the frame already lies inside, so
        // the nesting stops after one step.
        const QPoint inside = keptInside(area->availableGeometry(), frame);
        if (inside != frame.topLeft())
            move(inside);
    }
}
