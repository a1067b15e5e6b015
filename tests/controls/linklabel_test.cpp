#include "linklabel.h"

#include "colourvalue.h"
#include "recordingshell.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable failure messages for texts and lists of them.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString kUrl = QStringLiteral("http://ask.vardune.com/notice.htm");

enum class Act {
    MoveIn,
    MoveOut,
    PressLeft,
    ReleaseLeft,
    DragOut,
    DragIn,
    ReleaseOut,
    ReleaseOnLastPixel,
    PressRight,
    ReleaseRight,
    PressMiddle,
    ReleaseMiddle
};

// A link on a shown host window, driven through the window as real pointer input is, so the window's routing
// takes effect: leave events, and the moves and the release of a press going to the pressed control.
class LinkLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(400, 200);
        host.show();
        makeLink();
    }
    // A fresh link, with nothing recorded yet.
    void makeLink() {
        link.reset();
        shell = RecordingShell();
        link = std::make_unique<LinkLabel>(shell, QStringLiteral("dLinkLabel1"), &host);
        link->move(20, 30);
        link->setUrl(kUrl);
        link->show();
        record(*link);
    }
    void TearDown() override {
        link.reset();
        ASSERT_EQ(QWidget::mouseGrabber(), nullptr);
    }

    void record(LinkLabel& target) {
        QObject::connect(&target, &LinkLabel::hoverIn, [this] { events << QStringLiteral("HoverIn"); });
        QObject::connect(&target, &LinkLabel::hoverOut, [this] { events << QStringLiteral("HoverOut"); });
        QObject::connect(&target, &LinkLabel::mouseMove,
                         [this](short, float, float) { events << QStringLiteral("MouseMove"); });
        QObject::connect(&target, &LinkLabel::mouseDown, [this](short shift, float x, float y) {
            events << QStringLiteral("MouseDown");
            lastDown = {shift, x, y};
        });
        // Tells whether the address had been handed over when the host heard of the release.
        QObject::connect(&target, &LinkLabel::mouseUp, [this](short, float, float) {
            events << QStringLiteral("MouseUp after %1 opened").arg(shell.opened().size());
        });
    }

    // Sends a pointer event to the host's window at a position given in the link's coordinates.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWindow* window = host.windowHandle();
        ASSERT_NE(window, nullptr);
        const QPointF local = QPointF(link->mapTo(&host, at));
        QMouseEvent event(type, local, local, window->mapToGlobal(local), button, buttons, modifiers);
        QCoreApplication::sendEvent(window, &event);
    }

    QPoint inside() const { return {2, 2}; }
    QPoint outside() const { return {link->width() + 30, link->height() / 2}; }

    void act(Act action) {
        switch (action) {
        case Act::MoveIn:
            return send(QEvent::MouseMove, inside(), Qt::NoButton, Qt::NoButton);
        case Act::MoveOut:
            return send(QEvent::MouseMove, outside(), Qt::NoButton, Qt::NoButton);
        case Act::PressLeft:
            return send(QEvent::MouseButtonPress, inside(), Qt::LeftButton, Qt::LeftButton);
        case Act::ReleaseLeft:
            return send(QEvent::MouseButtonRelease, inside(), Qt::LeftButton, Qt::NoButton);
        case Act::DragOut:
            return send(QEvent::MouseMove, outside(), Qt::NoButton, Qt::LeftButton);
        case Act::DragIn:
            return send(QEvent::MouseMove, inside(), Qt::NoButton, Qt::LeftButton);
        case Act::ReleaseOut:
            return send(QEvent::MouseButtonRelease, outside(), Qt::LeftButton, Qt::NoButton);
        case Act::ReleaseOnLastPixel:
            return send(QEvent::MouseButtonRelease, {link->width() - 1, link->height() - 1}, Qt::LeftButton,
                        Qt::NoButton);
        case Act::PressRight:
            return send(QEvent::MouseButtonPress, inside(), Qt::RightButton, Qt::RightButton);
        case Act::ReleaseRight:
            return send(QEvent::MouseButtonRelease, inside(), Qt::RightButton, Qt::NoButton);
        case Act::PressMiddle:
            return send(QEvent::MouseButtonPress, inside(), Qt::MiddleButton, Qt::MiddleButton);
        case Act::ReleaseMiddle:
            return send(QEvent::MouseButtonRelease, inside(), Qt::MiddleButton, Qt::NoButton);
        }
    }

    QLabel* caption() const { return link->findChild<QLabel*>(QStringLiteral("lblA")); }
    QRgb captionColour() const { return caption()->palette().color(QPalette::Active, QPalette::WindowText).rgb(); }
    bool captionUnderlined() const { return caption()->font().underline(); }
    static QRgb rgb(std::uint32_t colour) { return toQColor(colour).rgb(); }

    struct Down {
        short shift = -1;
        float x = -1;
        float y = -1;
    };

    QWidget host;
    RecordingShell shell;
    std::unique_ptr<LinkLabel> link;
    QStringList events;
    Down lastDown;
};

QStringList split(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

TEST_F(LinkLabelTest, RaisesTheEventsOfEachPointerSequence) {
    enum Look { Text, Hover, Active, Visited };
    using A = Act;
    const struct {
        const char* name;
        std::vector<Act> before;
        // The actions whose events are checked.
        std::vector<Act> actions;
        const char* events;
        Look look;
        bool visited;
        int opened;
    } cases[] = {
        {"move over", {}, {A::MoveIn}, "MouseMove,HoverIn", Hover, false, 0},
        {"each move repeats HoverIn", {A::MoveIn}, {A::MoveIn}, "MouseMove,HoverIn", Hover, false, 0},
        // The window reports leaving without a position, so no MouseMove comes with it.
        {"first move outside", {A::MoveIn}, {A::MoveOut}, "HoverOut", Text, false, 0},
        {"press", {A::MoveIn}, {A::PressLeft}, "MouseMove,HoverIn,MouseDown", Active, true, 0},
        {"press without a move first", {}, {A::PressLeft}, "MouseMove,HoverIn,MouseDown", Active, true, 0},
        {"release",
         {A::MoveIn, A::PressLeft},
         {A::ReleaseLeft},
         "MouseMove,HoverIn,MouseUp after 1 opened",
         Hover,
         true,
         1},
        {"release on the last pixel",
         {A::MoveIn, A::PressLeft},
         {A::ReleaseOnLastPixel},
         "MouseMove,HoverIn,MouseUp after 1 opened",
         Hover,
         true,
         1},
        {"leave after a click", {A::MoveIn, A::PressLeft, A::ReleaseLeft}, {A::MoveOut}, "HoverOut", Visited, true, 1},
        {"drag out while pressed", {A::MoveIn, A::PressLeft}, {A::DragOut}, "HoverOut", Visited, true, 0},
        // The window keeps sending a pressed control the moves and the release; once out, it ignores them.
        {"moves outside after dragging out", {A::MoveIn, A::PressLeft, A::DragOut}, {A::DragOut}, "", Visited, true, 0},
        {"release after dragging out", {A::MoveIn, A::PressLeft, A::DragOut}, {A::ReleaseOut}, "", Visited, true, 0},
        {"release outside without a move out",
         {A::MoveIn, A::PressLeft},
         {A::ReleaseOut},
         "HoverOut",
         Visited,
         true,
         0},
        // Leaving cleared the pressed state: coming back shows the hover colour, not the active one.
        {"drag back in", {A::MoveIn, A::PressLeft, A::DragOut}, {A::DragIn}, "MouseMove,HoverIn", Hover, true, 0},
        {"release after dragging out and back in",
         {A::MoveIn, A::PressLeft, A::DragOut, A::DragIn},
         {A::ReleaseLeft},
         "MouseMove,HoverIn,MouseUp after 1 opened",
         Hover,
         true,
         1},
        {"right button", {A::MoveIn}, {A::PressRight, A::ReleaseRight}, "", Hover, false, 0},
        {"middle button", {A::MoveIn}, {A::PressMiddle, A::ReleaseMiddle}, "", Hover, false, 0},
        {"right button before any move", {}, {A::PressRight, A::ReleaseRight}, "", Text, false, 0},
    };
    for (const auto& c : cases) {
        makeLink();
        for (const Act action : c.before)
            act(action);
        events.clear();
        for (const Act action : c.actions)
            act(action);
        EXPECT_EQ(events, split(c.events)) << c.name;
        const std::uint32_t colours[] = {link->textColor(), link->hoverColor(), link->activeColor(),
                                         link->visitedColor()};
        EXPECT_EQ(captionColour(), rgb(colours[c.look])) << c.name;
        EXPECT_EQ(link->isVisited(), c.visited) << c.name;
        // A grab would hold every other window's pointer while a box opened over the link.
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << c.name;
        EXPECT_EQ(shell.opened().size(), c.opened) << c.name;
    }
}

TEST_F(LinkLabelTest, HandsTheAddressAsStoredUnlessBlank) {
    const struct {
        QString url;
        QStringList opened;
    } cases[] = {
        {QStringLiteral("   "), {}},
        {QString(), {}},
        {QStringLiteral("  http://ask.vardune.com/a b  "), {QStringLiteral("  http://ask.vardune.com/a b  ")}},
    };
    for (const auto& c : cases) {
        shell = RecordingShell();
        events.clear();
        link->setUrl(c.url);
        link->setUrlShowCommand(3);
        act(Act::PressLeft);
        events.clear();
        act(Act::ReleaseLeft);
        EXPECT_EQ(shell.opened(), c.opened) << c.url.toStdString();
        EXPECT_EQ(events, (QStringList{QStringLiteral("MouseMove"), QStringLiteral("HoverIn"),
                                       QStringLiteral("MouseUp after %1 opened").arg(c.opened.size())}));
        if (!c.opened.isEmpty()) {
            EXPECT_EQ(shell.showCommands(), std::vector<int>{3});
        }
    }
}

TEST_F(LinkLabelTest, EdgesCountAsInside) {
    // The pointer hovers the control only within its rectangle, where the window puts it; a pressed control sees
    // every position, and there the right and bottom edges count as inside.
    const int w = link->width();
    const int h = link->height();
    const struct {
        QPoint at;
        bool hovers;
        bool pressedInside;
    } cases[] = {
        {{0, 0}, true, true},    {{w - 1, h - 1}, true, true}, {{w - 1, 0}, true, true},   {{w, h}, false, true},
        {{w, 0}, false, true},   {{0, h}, false, true},        {{w + 1, 0}, false, false}, {{0, h + 1}, false, false},
        {{-1, 0}, false, false}, {{0, -1}, false, false},
    };
    for (const auto& c : cases) {
        makeLink();
        act(Act::MoveIn);
        events.clear();
        send(QEvent::MouseMove, c.at, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(events.value(events.size() - 1), c.hovers ? QStringLiteral("HoverIn") : QStringLiteral("HoverOut"))
            << "hover at " << c.at.x() << "," << c.at.y();

        makeLink();
        act(Act::PressLeft);
        events.clear();
        send(QEvent::MouseMove, c.at, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(events.value(events.size() - 1),
                  c.pressedInside ? QStringLiteral("HoverIn") : QStringLiteral("HoverOut"))
            << "drag to " << c.at.x() << "," << c.at.y();
        send(QEvent::MouseButtonRelease, c.at, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(shell.opened().size(), c.pressedInside ? 1 : 0) << "release at " << c.at.x() << "," << c.at.y();
    }
}

TEST_F(LinkLabelTest, AModalDialogOverTheHoveredLinkLeavesThePointerFree) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    act(Act::MoveIn);
    ASSERT_EQ(captionColour(), rgb(link->hoverColor()));
    events.clear();

    QDialog dialog(&host);
    dialog.setModal(true);
    QWidget* grabberWhileUp = link.get();
    bool activeWhileUp = false;
    QStringList eventsWhileUp;
    QRgb colourWhileUp = 0;
    bool underlinedWhileUp = true;
    // Looks once the dialog has taken the activation, then closes it as its OK would.
    QTimer::singleShot(0, &dialog, [&] {
        activeWhileUp = QTest::qWaitForWindowActive(&dialog);
        grabberWhileUp = QWidget::mouseGrabber();
        eventsWhileUp = events;
        colourWhileUp = captionColour();
        underlinedWhileUp = captionUnderlined();
        dialog.accept();
    });
    dialog.exec();

    ASSERT_TRUE(activeWhileUp);
    EXPECT_EQ(grabberWhileUp, nullptr);
    EXPECT_EQ(eventsWhileUp, QStringList{QStringLiteral("HoverOut")});
    EXPECT_EQ(colourWhileUp, rgb(link->textColor()));
    EXPECT_FALSE(underlinedWhileUp);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(LinkLabelTest, HoverEndsWhenThePointerCanNoLongerReachTheLink) {
    QWidget other;
    // In this order: the offscreen platform does not give the activation back to a window hidden and shown again.
    const struct {
        const char* name;
        std::function<void()> happen;
    } cases[] = {
        {"another window takes the activation",
         [&] {
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }));
         }},
        {"the pointer leaves the window",
         [this] {
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(host.windowHandle(), &leave);
         }},
        {"the link is hidden", [this] { link->hide(); }},
        {"the host is hidden", [this] { host.hide(); }},
    };
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == &host; }));
    for (const auto& c : cases) {
        other.hide();
        host.show();
        makeLink();
        act(Act::MoveIn);
        act(Act::PressLeft);
        events.clear();
        c.happen();
        EXPECT_EQ(events, QStringList{QStringLiteral("HoverOut")}) << c.name;
        EXPECT_EQ(captionColour(), rgb(link->visitedColor())) << c.name;
        EXPECT_FALSE(captionUnderlined()) << c.name;
        // Nothing is left pressed: coming back shows the hover colour, not the active one.
        host.show();
        link->show();
        act(Act::MoveIn);
        EXPECT_EQ(captionColour(), rgb(link->hoverColor())) << c.name;
    }
}

TEST_F(LinkLabelTest, PassesModifiersAndPosition) {
    send(QEvent::MouseButtonPress, {3, 4}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(lastDown.shift, 3);
    EXPECT_EQ(lastDown.x, 3.0f);
    EXPECT_EQ(lastDown.y, 4.0f);
    send(QEvent::MouseButtonRelease, {3, 4}, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(lastDown.shift, 4);
    send(QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton);
}

TEST_F(LinkLabelTest, SomeColoursWaitForTheNextRefresh) {
    link->setHoverColor(0x00AA00);
    link->setActiveColor(0x0000AA);
    link->setVisitedColor(0x00AAAA);
    EXPECT_EQ(captionColour(), rgb(0));
    EXPECT_TRUE(events.isEmpty());

    // TextColor and IsVisited refresh at once, and the refresh reports the pointer state.
    link->setTextColor(0x123456);
    EXPECT_EQ(captionColour(), rgb(0x123456));
    EXPECT_EQ(events, QStringList{QStringLiteral("HoverOut")});
    events.clear();
    link->setVisited(true);
    EXPECT_EQ(captionColour(), rgb(0x00AAAA));
    EXPECT_EQ(events, QStringList{QStringLiteral("HoverOut")});

    act(Act::MoveIn);
    EXPECT_EQ(captionColour(), rgb(0x00AA00));
    events.clear();
    link->setTextColor(0);
    EXPECT_EQ(events, QStringList{QStringLiteral("HoverIn")});
    EXPECT_EQ(captionColour(), rgb(0x00AA00));
}

TEST_F(LinkLabelTest, UnderlinesOnlyWhileHoveredUnlessTheFontIs) {
    const struct {
        bool showUnderLine;
        bool underlinedFont;
        bool idle, hovered, left;
    } cases[] = {
        {true, false, false, true, false},
        {false, true, true, true, true},
        {false, false, false, false, false},
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        QFont font = link->captionFont();
        font.setUnderline(c.underlinedFont);
        link->setCaptionFont(font);
        link->setShowUnderline(c.showUnderLine);
        link->setTextColor(0);
        EXPECT_EQ(captionUnderlined(), c.idle) << c.showUnderLine << c.underlinedFont;
        act(Act::MoveIn);
        EXPECT_EQ(captionUnderlined(), c.hovered) << c.showUnderLine << c.underlinedFont;
        act(Act::MoveOut);
        EXPECT_EQ(captionUnderlined(), c.left) << c.showUnderLine << c.underlinedFont;
    }
}

TEST_F(LinkLabelTest, KeepsTheSizeOfItsCaption) {
    EXPECT_EQ(caption()->pos(), QPoint(0, 0));
    EXPECT_EQ(link->size(), caption()->size());
    const QSize before = link->size();

    link->setCaption(QStringLiteral("官方公告每日必看 and a longer caption"));
    EXPECT_GT(link->width(), before.width());
    EXPECT_EQ(link->size(), caption()->sizeHint());

    QFont big = link->captionFont();
    big.setPointSize(24);
    link->setCaptionFont(big);
    EXPECT_GT(link->height(), before.height());
    EXPECT_EQ(link->size(), caption()->sizeHint());

    const QSize fitted = link->size();
    link->resize(500, 100);
    EXPECT_EQ(link->size(), fitted);
}

TEST_F(LinkLabelTest, ShowsThePointerItNames) {
    link->setMousePointer(32649);
    act(Act::MoveIn);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    // An identifier that names no system pointer leaves the shape as it was.
    link->setMousePointer(4242);
    act(Act::MoveIn);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    link->setMousePointer(32512);
    act(Act::MoveIn);
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LinkLabelTest, DisabledLinkGreysItsCaptionButStillOpens) {
    link->setLinkEnabled(false);
    EXPECT_FALSE(caption()->isEnabled());
    EXPECT_TRUE(link->isEnabled());
    act(Act::PressLeft);
    act(Act::ReleaseLeft);
    EXPECT_EQ(shell.opened(), QStringList{kUrl});
}

TEST_F(LinkLabelTest, NewInstanceTakesTheInitialValues) {
    EXPECT_EQ(link->caption(), QStringLiteral("dLinkLabel1"));
    EXPECT_EQ(link->hoverColor(), 0xFF0000u);
    EXPECT_EQ(link->textColor(), 0u);
    EXPECT_EQ(link->activeColor(), 255u);
    EXPECT_EQ(link->backColor(), 0x8000000Fu);
    EXPECT_TRUE(link->linkEnabled());
    EXPECT_EQ(link->captionFont().family(), QStringLiteral("Verdana"));
    EXPECT_EQ(link->captionFont().pointSize(), 8);
    EXPECT_TRUE(link->showUnderline());
    EXPECT_EQ(link->mousePointer(), 32512);
    EXPECT_EQ(link->visitedColor(), 9896064u);
    EXPECT_FALSE(link->isVisited());
    EXPECT_EQ(link->urlShowCommand(), 1);
    EXPECT_EQ(captionColour(), rgb(0));
}

TEST_F(LinkLabelTest, StoredSettingsUseTheirDefaults) {
    QFont hostFont(QStringLiteral("Sans"), 11);
    host.setFont(hostFont);
    LinkLabel loaded(shell, QStringLiteral("dLinkLabel2"), &host);
    loaded.loadSettings({});
    EXPECT_EQ(loaded.caption(), QStringLiteral("dLinkLabel2"));
    EXPECT_EQ(loaded.captionFont(), hostFont);
    EXPECT_EQ(loaded.mousePointer(), 32512);
    EXPECT_TRUE(loaded.saveSettings().isEmpty());

    // What the announcement link of the board panel stores.
    QFont song(QStringLiteral("新宋体"), 9);
    song.setBold(true);
    const QVariantMap layout{
        {QStringLiteral("Caption"), QStringLiteral("官方公告每日必看")},
        {QStringLiteral("Url"), kUrl},
        {QStringLiteral("TextColor"), 255},
        {QStringLiteral("VisitedColor"), 255},
        {QStringLiteral("BackColor"), 16777215},
        {QStringLiteral("Font"), song},
        {QStringLiteral("MousePointer"), 32649},
    };
    loaded.loadSettings(layout);
    EXPECT_EQ(loaded.caption(), QStringLiteral("官方公告每日必看"));
    EXPECT_EQ(loaded.url(), kUrl);
    EXPECT_EQ(loaded.textColor(), 255u);
    EXPECT_EQ(loaded.visitedColor(), 255u);
    EXPECT_EQ(loaded.backColor(), 16777215u);
    EXPECT_EQ(loaded.captionFont(), song);
    EXPECT_EQ(loaded.mousePointer(), 32649);
    const QVariantMap saved = loaded.saveSettings();
    EXPECT_EQ(saved.keys(), layout.keys());
    for (auto it = layout.cbegin(); it != layout.cend(); ++it) {
        if (it.key() == QStringLiteral("Font"))
            EXPECT_EQ(saved.value(it.key()).value<QFont>(), song);
        else
            EXPECT_EQ(saved.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    }
}

TEST_F(LinkLabelTest, LoadingRefreshesBeforeIsVisitedIsRead) {
    LinkLabel loaded(shell, QStringLiteral("Link2"), &host);
    record(loaded);
    QStringList changed;
    QObject::connect(&loaded, &LinkLabel::settingsChanged, [&](const QString& key) { changed << key; });
    loaded.loadSettings({{QStringLiteral("IsVisited"), true},
                         {QStringLiteral("TextColor"), 0x112233},
                         {QStringLiteral("VisitedColor"), 0x445566}});
    EXPECT_TRUE(loaded.isVisited());
    EXPECT_EQ(loaded.findChild<QLabel*>(QStringLiteral("lblA"))->palette().color(QPalette::WindowText).rgb(),
              rgb(0x112233));
    EXPECT_EQ(events, QStringList{QStringLiteral("HoverOut")});
    EXPECT_EQ(changed, QStringList{QStringLiteral("TextColor")});
    EXPECT_EQ(loaded.saveSettings().value(QStringLiteral("IsVisited")).toBool(), true);
}

TEST_F(LinkLabelTest, SettersNotifyTheHostByKey) {
    QStringList changed;
    QObject::connect(link.get(), &LinkLabel::settingsChanged, [&](const QString& key) { changed << key; });
    link->setCaption(QStringLiteral("x"));
    link->setUrl(QStringLiteral("y"));
    link->setHoverColor(1);
    link->setTextColor(2);
    link->setActiveColor(3);
    link->setBackColor(4);
    link->setLinkEnabled(false);
    link->setCaptionFont(QFont());
    link->setShowUnderline(false);
    link->setMousePointer(32649);
    link->setVisitedColor(5);
    link->setVisited(true);
    link->setUrlShowCommand(2);
    EXPECT_EQ(changed, split("Caption,Url,HoverColor,TextColor,ActiveColor,BackColor,Enabled,Font,ShowUnderLine,"
                             "MousePointer,VisitedColor,IsVisited,UrlOpenSate"));
}
