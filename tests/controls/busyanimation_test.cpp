#include "busyanimation.h"

#include "aniplayer.h"
#include "colourvalue.h"
#include "cursoranimation.h"
#include "timelimit.h"

#include "../../assets/aniwriter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <sys/stat.h>

namespace {

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return condition();
}

class AniCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(aniwriter::writeFile(busyAni.toStdString(), aniwriter::busyAni()));
        host.resize(200, 200);
        host.show();
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QList<AniPlayer*> players(const BusyAnimation& panel) const {
        return panel.findChildren<AniPlayer*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void writeBytes(const QString& file, const QByteArray& bytes) const {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    QTemporaryDir dir;
    QString busyAni = dir.filePath(QStringLiteral("busy.ani"));
    QWidget host;
};

} // namespace

TEST_F(AniCursorTest, PlaysTheBusyAnimationUntilStopped) {
    BusyAnimation panel(&host);
    panel.setGeometry(10, 10, 60, 60);
    panel.show();
    panel.setFileName(busyAni);
    panel.play();

    EXPECT_TRUE(panel.isPlaying());
    ASSERT_EQ(players(panel).size(), 1);
    AniPlayer* player = players(panel).front();
    EXPECT_EQ(player, panel.player());
    EXPECT_TRUE(player->isVisible());
    EXPECT_EQ(player->geometry(), QRect(14, 14, 32, 32));
    EXPECT_EQ(player->stepCount(), 8);
    EXPECT_TRUE(player->isTicking());
    EXPECT_TRUE(waitFor([&] { return player->currentStep() >= 2; }, 2000));

    // The frame shown is drawn over the panel.
    const QImage shown = panel.grab().toImage();
    const QImage frame = player->currentImage();
    int drawn = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            drawn += frame.pixelColor(x, y).alpha() == 255 && shown.pixel(14 + x, 14 + y) == qRgb(0x1E, 0x5A, 0xA8);
    EXPECT_GT(drawn, 10);

    // A hidden window's animation stops waking the program, and goes on when the window is shown again.
    host.hide();
    EXPECT_TRUE(waitFor([&] { return !player->isTicking(); }, 2000));
    const int stoppedAt = player->currentStep();
    QTest::qWait(300);
    EXPECT_EQ(player->currentStep(), stoppedAt);
    host.show();
    EXPECT_TRUE(player->isTicking());
    EXPECT_TRUE(waitFor([&] { return player->currentStep() != stoppedAt; }, 2000));
    // Likewise while its window is minimised to the task bar.
    host.showMinimized();
    EXPECT_TRUE(waitFor([&] { return !player->isTicking(); }, 2000));
    host.showNormal();
    EXPECT_TRUE(player->isTicking());

    panel.stop();
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_TRUE(players(panel).isEmpty());
    EXPECT_EQ(panel.player(), nullptr);
}

TEST_F(AniCursorTest, ShowsNothingForAFileItCannotPlay) {
    writeBytes(path("empty.ani"), QByteArray());
    QFile source(busyAni);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    writeBytes(path("truncated.ani"), source.read(source.size() / 2));
    writeBytes(path("noise.ani"), QByteArray(3000, '\x5a'));

    const struct {
        const char* name;
        QString file;
    } cases[] = {
        {"empty name", QString()},           {"missing file", path("missing.ani")},
        {"empty file", path("empty.ani")},   {"truncated file", path("truncated.ani")},
        {"random bytes", path("noise.ani")}, {"a folder", dir.path()},
    };
    for (const auto& c : cases) {
        BusyAnimation panel(&host);
        panel.resize(40, 40);
        panel.setFileName(c.file);
        panel.play();
        EXPECT_FALSE(panel.isPlaying()) << c.name;
        EXPECT_TRUE(players(panel).isEmpty()) << c.name;
    }
}

// An animation file that would hold the reading up (a FIFO nobody writes to), never end (a device) or take more
// memory than an animation needs shows nothing, and the panel does not wait for it; a file just inside the limit
// plays.
TEST_F(AniCursorTest, AFileThatCannotBeReadSafelyShowsNothingAndHoldsNothingUp) {
    QFile source(busyAni);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray animation = source.readAll();
    // The animation followed by bytes after its end, which the reader passes over.
    const auto padded = [&](qint64 size) { return animation + QByteArray(size - animation.size(), '\0'); };
    const struct {
        const char* name;
        std::function<void(const QString& file)> make;
        bool plays;
    } cases[] = {
        {"a FIFO", [](const QString& file) { ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0); },
         false},
        {"a link to /dev/zero",
         [](const QString& file) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file)); }, false},
        {"one byte over the limit",
         [&](const QString& file) { writeBytes(file, padded(CursorAnimation::kMaxFileBytes + 1)); }, false},
        {"at the limit", [&](const QString& file) { writeBytes(file, padded(CursorAnimation::kMaxFileBytes)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("unsafe-%1.ani").arg(&c - cases));
        c.make(file);
        BusyAnimation panel(&host);
        panel.resize(40, 40);
        panel.setFileName(file);
        bool late = false;
        {
            const FifoDeadline deadline({file}, std::chrono::seconds(5));
            panel.play();
            late = deadline.passed();
        }
        EXPECT_FALSE(late);
        EXPECT_EQ(panel.isPlaying(), c.plays);
        EXPECT_EQ(players(panel).size(), c.plays ? 1 : 0);
    }
}

TEST_F(AniCursorTest, PlayingAgainReplacesTheAnimation) {
    BusyAnimation panel(&host);
    panel.resize(40, 40);
    panel.setFileName(busyAni);
    panel.play();
    panel.play();
    EXPECT_TRUE(panel.isPlaying());
    EXPECT_EQ(players(panel).size(), 1);

    // The running animation is stopped before the new file is tried.
    panel.setFileName(path("missing.ani"));
    panel.play();
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_TRUE(players(panel).isEmpty());

    panel.stop();
    EXPECT_FALSE(panel.isPlaying());
}

TEST_F(AniCursorTest, PlacesAStandardPointerInTheMiddle) {
    const struct {
        QSize panel;
        QPoint at;
    } cases[] = {
        {{25, 25}, {-3, -3}}, {{33, 25}, {0, -3}}, {{32, 32}, {0, 0}}, {{60, 41}, {14, 4}}, {{10, 10}, {-11, -11}},
    };
    for (const auto& c : cases) {
        BusyAnimation panel(&host);
        panel.resize(c.panel);
        panel.setFileName(busyAni);
        panel.play();
        ASSERT_NE(panel.player(), nullptr);
        EXPECT_EQ(panel.player()->pos(), c.at) << c.panel.width() << "x" << c.panel.height();
    }
}

TEST_F(AniCursorTest, ResizeKeepsThePlaceTakenAtPlay) {
    BusyAnimation panel(&host);
    panel.resize(25, 25);
    panel.show();
    panel.setFileName(busyAni);
    panel.play();
    panel.resize(80, 60);
    ASSERT_NE(panel.player(), nullptr);
    EXPECT_EQ(panel.player()->pos(), QPoint(-3, -3));
    // The border follows the new size.
    panel.setBackColor(kWhite);
    panel.setPanelBorder(BusyAnimation::Raised);
    const QImage shown = panel.grab().toImage();
    EXPECT_EQ(shown.pixel(79, 30), toQColor(kButtonShadow, panel.palette()).rgb());
    EXPECT_EQ(shown.pixel(40, 59), toQColor(kButtonShadow, panel.palette()).rgb());
    EXPECT_TRUE(panel.isPlaying());
}

TEST_F(AniCursorTest, StillCursorNeedsNoTimer) {
    aniwriter::Frame frame;
    frame.pixels.assign(32 * 32, 0xFF00FF00u);
    ASSERT_TRUE(aniwriter::writeFile(path("still.cur").toStdString(), aniwriter::cursorFile(frame)));
    BusyAnimation panel(&host);
    panel.resize(40, 40);
    panel.setFileName(path("still.cur"));
    panel.play();
    ASSERT_TRUE(panel.isPlaying());
    EXPECT_EQ(panel.player()->stepCount(), 1);
    EXPECT_FALSE(panel.player()->isTicking());
}

TEST_F(AniCursorTest, DrawsTheBorderStyles) {
    const std::uint32_t back = 0x00336699;
    const QPalette palette = host.palette();
    const QColor fill = toQColor(back);
    const QColor light = toQColor(kButtonHighlight, palette);
    const QColor shadow = toQColor(kButtonShadow, palette);
    ASSERT_NE(light, shadow);
    ASSERT_NE(light, fill);
    ASSERT_NE(shadow, fill);

    // Pixels on the left, right, top and bottom edges, one pixel inside the left and right edges, and the middle.
    const struct {
        int border;
        QColor left, right, top, bottom, innerLeft, innerRight;
    } cases[] = {
        {0, fill, fill, fill, fill, fill, fill},       {1, light, shadow, light, shadow, fill, fill},
        {2, shadow, light, shadow, light, fill, fill}, {3, shadow, light, shadow, light, light, shadow},
        {4, fill, fill, fill, fill, fill, fill},       {-1, fill, fill, fill, fill, fill, fill},
    };
    for (const auto& c : cases) {
        BusyAnimation panel(&host);
        panel.resize(20, 16);
        panel.setBackColor(back);
        panel.setPanelBorder(c.border);
        panel.show();
        const QImage shown = panel.grab().toImage();
        EXPECT_EQ(shown.pixel(0, 8), c.left.rgb()) << "border " << c.border;
        EXPECT_EQ(shown.pixel(19, 8), c.right.rgb()) << "border " << c.border;
        EXPECT_EQ(shown.pixel(10, 0), c.top.rgb()) << "border " << c.border;
        EXPECT_EQ(shown.pixel(10, 15), c.bottom.rgb()) << "border " << c.border;
        EXPECT_EQ(shown.pixel(1, 8), c.innerLeft.rgb()) << "border " << c.border;
        EXPECT_EQ(shown.pixel(18, 8), c.innerRight.rgb()) << "border " << c.border;
        EXPECT_EQ(shown.pixel(10, 8), fill.rgb()) << "border " << c.border;
    }
}

TEST_F(AniCursorTest, NewInstanceHasNoBorderOnTheButtonFace) {
    BusyAnimation panel(&host);
    EXPECT_EQ(panel.panelBorder(), 0);
    EXPECT_EQ(panel.backColor(), 0x8000000Fu);
    EXPECT_TRUE(panel.fileName().isEmpty());
    EXPECT_FALSE(panel.isPlaying());
    panel.resize(12, 12);
    panel.show();
    const QImage shown = panel.grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0), panel.palette().color(QPalette::Button).rgb());
    EXPECT_EQ(shown.pixel(6, 6), panel.palette().color(QPalette::Button).rgb());
}

TEST_F(AniCursorTest, StoredSettingsUseTheirDefaults) {
    BusyAnimation panel(&host);
    QStringList changes;
    QObject::connect(&panel, &BusyAnimation::settingsChanged, [&](const QString& key) { changes << key; });

    // A layout that omits every key gets the raised border and writes nothing back.
    panel.loadSettings({});
    EXPECT_EQ(panel.panelBorder(), 1);
    EXPECT_EQ(panel.backColor(), 0x8000000Fu);
    EXPECT_TRUE(panel.fileName().isEmpty());
    EXPECT_TRUE(panel.saveSettings().isEmpty());

    // What both hosts store; colours may come signed, as the layouts keep them.
    panel.loadSettings({{QStringLiteral("PanelBorder"), 0}, {QStringLiteral("BackColor"), 16777215}});
    EXPECT_EQ(panel.panelBorder(), 0);
    EXPECT_EQ(panel.backColor(), 16777215u);
    const QVariantMap saved = panel.saveSettings();
    EXPECT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.value(QStringLiteral("PanelBorder")).toInt(), 0);
    EXPECT_EQ(saved.value(QStringLiteral("BackColor")).toLongLong(), 16777215);

    panel.loadSettings({{QStringLiteral("BackColor"), -2147483633}, {QStringLiteral("Filename"), busyAni}});
    EXPECT_EQ(panel.backColor(), 0x8000000Fu);
    EXPECT_EQ(panel.fileName(), busyAni);
    EXPECT_EQ(panel.saveSettings(), (QVariantMap{{QStringLiteral("Filename"), busyAni}}));
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(AniCursorTest, SettersNotifyTheHost) {
    BusyAnimation panel(&host);
    QStringList changes;
    QObject::connect(&panel, &BusyAnimation::settingsChanged, [&](const QString& key) { changes << key; });
    panel.setFileName(busyAni);
    panel.setPanelBorder(3);
    panel.setBackColor(255);
    EXPECT_EQ(changes,
              (QStringList{QStringLiteral("Filename"), QStringLiteral("PanelBorder"), QStringLiteral("BackColor")}));
    EXPECT_EQ(panel.panelBorder(), 3);
    EXPECT_EQ(panel.backColor(), 255u);
}
