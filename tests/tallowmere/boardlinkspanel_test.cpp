/*
 * Checks where the board links panel puts itself and how its links answer the pointer. Placement
 * is first checked as a pure function of the available area, the owner's frame and the panel's
 * size. It is then checked on the real screen through placeBeside and move. Last, clicks on a link
 * are sent through the panel's window while a RecordingShell records any address that opens.
 */
#include "boardlinkspanel.h"

#include "linklabel.h"
#include "recordingshell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(BoardLinksPanelPlacement, GoesRightOfTheWindowThenLeftThenAsFarAsTheAreaAllows)
{
    // A 1024 x 768 screen with a bar of 30 pixels along its bottom, and one to the right of it with a bar along
    // its top.
    const QRect small(0, 0, 1024, 738);
    // The second screen spans x 1024 to 2303 and y 30 to 1023, so an owner at y 10 gets its panel
    // moved down to 30.
    const QRect second(1024, 30, 1280, 994);
    // With a panel 492 pixels tall, an owner at y 400 would put the panel's bottom past the
    // 738-pixel area, so its top comes up to 738 - 492 = 246.
    const QSize panel(250, 492);
    // An example is one pixel short on the right: the owner spans x 251 to 774, so a panel at 775
    // would end at 1024, past the area, and it goes left to 251 - 250 = 1.
    const struct {
        const char* name;
        QRect available;
        QRect owner;
        QPoint expected;
    } cases[] = {
        {"room on the right", small, {0, 0, 600, 500}, {600, 0}},
        {"exactly room on the right", small, {74, 10, 700, 500}, {774, 10}},
        {"one pixel short on the right", small, {251, 10, 524, 500}, {1, 10}},
        {"no room on the right, room on the left", small, {400, 50, 600, 500}, {150, 50}},
        {"exactly room on the left", small, {250, 50, 700, 500}, {0, 50}},
        {"the centred window: room on neither side", small, {170, 100, 684, 537}, {774, 100}},
        {"window off the right edge", small, {900, 100, 684, 537}, {650, 100}},
        {"window above the area", small, {0, -40, 600, 500}, {600, 0}},
        {"window low on the screen", small, {0, 400, 600, 300}, {600, 246}},
        {"second screen, room on the right", second, {1100, 10, 600, 500}, {1700, 30}},
        {"second screen, room on the left only", second, {1900, 100, 600, 500}, {1650, 100}},
        {"an area smaller than the panel", QRect(0, 0, 200, 400), {0, 0, 100, 100}, {0, 0}},
    };
    // The centred window spans x 170 to 853. On the right it needs 854 + 250 = 1104 > 1024, and on
    // the left it would start at -80, so the panel sits flush with the area's right edge at 1024 -
    // 250 = 774.
    for (const auto& c : cases) {
        const QPoint at = BoardLinksPanel::placement(c.available, c.owner, panel);
        EXPECT_EQ(at, c.expected) << c.name;
        const QRect placed(at, panel);
        // Containment is checked only when the panel fits in the area; the last case, 200 x 400
        // against 250 x 492, cannot hold it.
        if (c.available.width() >= panel.width() && c.available.height() >= panel.height()) {
            EXPECT_TRUE(c.available.contains(placed)) << c.name;
        }
    }
}

class BoardLinksPanelTest : public ::testing::Test {
protected:
    QRect available() const { return QApplication::primaryScreen()->availableGeometry(); }

    // A pointer event through the panel's window, at a position in the link's pixels, as the window system
    // delivers it.
    void send(BoardLinksPanel& panel, QWidget& link, QEvent::Type type, QPoint at, Qt::MouseButton button,
              Qt::MouseButtons buttons) {
        QWindow* window = panel.windowHandle();
        ASSERT_NE(window, nullptr);
        const QPointF local = QPointF(link.mapTo(&panel, at));
        QMouseEvent event(type, local, local, window->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }

    // The panel opens addresses through this shell, so a click only records them.
    RecordingShell shell;
};

TEST_F(BoardLinksPanelTest, GoesBesideItsOwnerOnTheOwnersScreen)
{
    const QRect area = available();
    QWidget owner;
    owner.resize(area.width() / 3, area.height() / 2);
    BoardLinksPanel panel(shell);
    // Without this, the owner could leave room on neither side.
    ASSERT_LT(owner.width() + panel.width(), area.width());
    const struct {
        const char* name;
        QPoint ownerAt;
        bool onTheRight;
    } cases[] = {
        {"at the left of the screen", area.topLeft(), true},
        {"at the right of the screen", {area.right() + 1 - owner.width(), area.top() + 20}, false},
    };
    for (const auto& c : cases) {
        owner.move(c.ownerAt);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner)) << c.name;
        // The expected place comes from placement itself with the frames as shown, so decorations
        // the window system adds do not upset the comparison.
        panel.placeBeside(owner);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel)) << c.name;
        const QRect window = owner.frameGeometry();
        const QRect placed = panel.frameGeometry();
        EXPECT_EQ(placed.topLeft(), BoardLinksPanel::placement(area, window, placed.size())) << c.name;
        // On the right, the panel starts one pixel past the owner's right edge; on the left, it
        // ends one pixel before its left edge.
        if (c.onTheRight)
            EXPECT_EQ(placed.left(), window.right() + 1) << c.name;
        else
            EXPECT_EQ(placed.right(), window.left() - 1) << c.name;
        EXPECT_EQ(placed.top(), window.top()) << c.name;
        EXPECT_TRUE(area.contains(placed)) << c.name;
    }
}

TEST_F(BoardLinksPanelTest, MovedPartlyOffTheScreenComesBackInside)
{
    const QRect area = available();
    const struct {
        const char* name;
        bool shownFirst;
        QPoint at;
    } cases[] = {
        {"moved before it shows, off the right", false, {area.right() - 20, area.top() + 10}},
        {"moved while shown, off the bottom right", true, {area.right() - 20, area.bottom() - 20}},
        {"moved while shown, off the top left", true, {area.left() - 50, area.top() - 50}},
    };
    for (const auto& c : cases) {
        BoardLinksPanel panel(shell);
        if (c.shownFirst) {
            panel.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel)) << c.name;
        }
        panel.move(c.at);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel)) << c.name;
        // qWaitFor gives the window system time to apply the move and pull the panel back inside.
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(panel.frameGeometry()); })) << c.name;
    }
}

TEST_F(BoardLinksPanelTest, ABoardLinkLetGoOffItOpensNothingAndLeavesThePanelOpen)
{
    const struct {
        const char* name;
        // Where the pointer goes with the button held, and where it is let go, in the link's pixels.
        std::vector<QPoint> dragged;
        bool opens;
    } cases[] = {
        {"released on the next link down", {{2, 2}, {2, 30}}, false},
        {"released right of the link", {{2, 2}, {400, 2}}, false},
        {"dragged off and back", {{2, 2}, {2, 30}, {3, 3}}, true},
        {"released on its last pixel", {{2, 2}, {-1, -1}}, true},
    };
    for (const auto& c : cases) {
        // A fresh shell for each case, so opened() holds only that case's addresses.
        shell = RecordingShell();
        auto* panel = new BoardLinksPanel(shell);
        // A panel deleted on close may be gone after a click; the QPointer turns null then, which
        // keeps the checks and the final delete valid.
        panel->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<BoardLinksPanel> guard = panel;
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel)) << c.name;
        auto* link = panel->findChild<LinkLabel*>(QStringLiteral("dLinkLabel5"));
        ASSERT_NE(link, nullptr);
        const QPoint lastPixel(link->width() - 1, link->height() - 1);
        // The point (-1, -1) maps to the link's bottom-right pixel, which is known only once the
        // panel has its size.
        auto point = [&](QPoint p) { return p == QPoint(-1, -1) ? lastPixel : p; };

        // A hover, a press at the first point, moves through every point with the button held,
        // then a release at the last: where the release falls decides whether the click counts.
        send(*panel, *link, QEvent::MouseMove, point(c.dragged.front()), Qt::NoButton, Qt::NoButton);
        send(*panel, *link, QEvent::MouseButtonPress, point(c.dragged.front()), Qt::LeftButton, Qt::LeftButton);
        for (const QPoint& p : c.dragged)
            send(*panel, *link, QEvent::MouseMove, point(p), Qt::NoButton, Qt::LeftButton);
        send(*panel, *link, QEvent::MouseButtonRelease, point(c.dragged.back()), Qt::LeftButton, Qt::NoButton);
        // Runs the deletion that WA_DeleteOnClose queued, so a panel that closed is really gone
        // before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        if (c.opens) {
            EXPECT_EQ(shell.opened(), QStringList{BoardLinksPanel::boardAddress(978670)}) << c.name;
            EXPECT_FALSE(guard && guard->isVisible()) << c.name;
        } else {
            EXPECT_TRUE(shell.opened().isEmpty()) << c.name;
            EXPECT_TRUE(guard && guard->isVisible()) << c.name;
        }
        // Deleting through a null guard does nothing when the panel already deleted itself.
        delete guard.data();
    }
}

} // namespace
