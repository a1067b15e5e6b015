#include "cursoranimation.h"

#include "../../assets/aniwriter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray toBytes(const aniwriter::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// A small opaque square, so the files stay short and the frames tell apart by colour.
aniwriter::Frame square(std::uint32_t rgb, int side = 4) {
    aniwriter::Frame frame;
    frame.width = side;
    frame.height = side;
    frame.pixels.assign(size_t(side * side), 0xFF000000u | rgb);
    return frame;
}

std::vector<aniwriter::Frame> threeSquares() {
    return {square(0xFF0000), square(0x00FF00), square(0x0000FF)};
}

void put32At(QByteArray& bytes, int offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// Offsets of the "anih" fields in a file made by aniFile.
constexpr int kFramesAt = 24;
constexpr int kStepsAt = 28;
constexpr int kRateAt = 48;
constexpr int kFlagsAt = 52;
constexpr int kAfterHeader = 56;

} // namespace

TEST(CursorAnimation, BusyAniIsAnEightFrameSpinner) {
    const auto animation = CursorAnimation::fromBytes(toBytes(aniwriter::busyAni()));
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->size(), QSize(32, 32));
    ASSERT_EQ(animation->images().size(), 8u);
    ASSERT_EQ(animation->steps().size(), 8u);
    for (int step = 0; step < 8; ++step) {
        EXPECT_EQ(animation->steps()[size_t(step)].image, step);
        EXPECT_EQ(animation->steps()[size_t(step)].delayMs, 5 * 1000 / 60);
        // The dark dot of each frame sits one place further round the ring.
        double x = 0;
        double y = 0;
        aniwriter::spinnerDotCentre(step, x, y);
        const QColor head = animation->images()[size_t(step)].pixelColor(int(x), int(y));
        EXPECT_EQ(head.alpha(), 255) << "frame " << step;
        EXPECT_EQ(head.rgb() & 0xFFFFFF, 0x1E5AA8u);
        EXPECT_EQ(animation->images()[size_t(step)].pixelColor(16, 16).alpha(), 0);
    }
}

TEST(CursorAnimation, ReadsTheWrittenFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("busy.ani"));
    ASSERT_TRUE(aniwriter::writeFile(path.toStdString(), aniwriter::busyAni()));
    const auto animation = CursorAnimation::fromFile(path);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->steps().size(), 8u);
}

TEST(CursorAnimation, FollowsTheRatesAndSequenceOfTheFile) {
    aniwriter::AniOptions options;
    options.sequence = {0, 1, 0, 2};
    options.rates = {1, 2, 3, 4};
    const auto animation = CursorAnimation::fromBytes(toBytes(aniwriter::aniFile(threeSquares(), options)));
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->images().size(), 3u);
    // A frame shown twice in one loop is one image and two steps; the loop is not cut at the repeat.
    ASSERT_EQ(animation->steps().size(), 4u);
    const int expectedImage[] = {0, 1, 0, 2};
    const int expectedDelay[] = {16, 33, 50, 66};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(animation->steps()[i].image, expectedImage[i]);
        EXPECT_EQ(animation->steps()[i].delayMs, expectedDelay[i]);
    }
    EXPECT_EQ(animation->images()[0].pixelColor(1, 1), QColor(255, 0, 0));
    EXPECT_EQ(animation->images()[2].pixelColor(1, 1), QColor(0, 0, 255));
}

TEST(CursorAnimation, StepsOfZeroLengthAreNeverShown) {
    aniwriter::AniOptions options;
    options.rates = {0, 6, 0};
    const auto animation = CursorAnimation::fromBytes(toBytes(aniwriter::aniFile(threeSquares(), options)));
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->steps().size(), 1u);
    EXPECT_EQ(animation->steps()[0].delayMs, 100);
    EXPECT_EQ(animation->images()[0].pixelColor(1, 1), QColor(0, 255, 0));
}

TEST(CursorAnimation, PlainCursorFileIsOneStillFrame) {
    const auto animation = CursorAnimation::fromBytes(toBytes(aniwriter::cursorFile(square(0x123456, 8))));
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->steps().size(), 1u);
    EXPECT_EQ(animation->steps()[0].delayMs, -1);
    EXPECT_EQ(animation->size(), QSize(8, 8));
}

TEST(CursorAnimation, RefusesWhatIsNoSoundCursorFile) {
    const QByteArray good = toBytes(aniwriter::aniFile(threeSquares()));
    ASSERT_TRUE(CursorAnimation::fromBytes(good));
    auto patched = [&](int offset, std::uint32_t value) {
        QByteArray bytes = good;
        put32At(bytes, offset, value);
        return bytes;
    };
    auto withRates = [&](std::vector<std::uint32_t> rates) {
        aniwriter::AniOptions options;
        options.rates = std::move(rates);
        return toBytes(aniwriter::aniFile(threeSquares(), options));
    };
    QByteArray unknownChunk = good;
    static const char junk[] = "junk\x04\0\0\0abcd";
    unknownChunk.insert(kAfterHeader, QByteArray(junk, sizeof(junk) - 1));
    put32At(unknownChunk, 4, std::uint32_t(unknownChunk.size() - 8));
    QByteArray manySteps = patched(kFlagsAt, 3);
    put32At(manySteps, kStepsAt, 100000);
    QByteArray hugeBitmap = toBytes(aniwriter::cursorFile(square(0xFF, 4)));
    put32At(hugeBitmap, 22 + 4, 100000);
    static const char pngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0";
    const QByteArray png(pngStart, sizeof(pngStart) - 1);
    std::mt19937 random(7);
    QByteArray noise(4096, Qt::Uninitialized);
    for (char& byte : noise)
        byte = char(random() & 0xFF);

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"random bytes", noise},
        {"header only", good.left(12)},
        {"cut inside the header chunk", good.left(40)},
        {"cut inside the last frame", good.left(good.size() - 10)},
        {"one byte short", good.left(good.size() - 1)},
        {"no frames", patched(kFramesAt, 0)},
        {"more frames than icon chunks", patched(kFramesAt, 4)},
        {"too many frames", patched(kFramesAt, 5000)},
        {"too many steps", manySteps},
        {"zero display rate", patched(kRateAt, 0)},
        {"endless display rate", patched(kRateAt, 0xFFFFFFFF)},
        {"only zero rates", withRates({0, 0, 0})},
        {"rate chunk of the wrong length", withRates({6, 6})},
        {"frames that are not icons", patched(kFlagsAt, 0)},
        {"chunk the loader does not know", unknownChunk},
        {"size beyond the file", patched(4, std::uint32_t(good.size()))},
        {"icon with a huge bitmap", hugeBitmap},
        {"a picture, not a pointer", png},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(CursorAnimation::fromBytes(c.bytes)) << c.name;

    aniwriter::AniOptions badSequence;
    badSequence.sequence = {0, 3};
    EXPECT_FALSE(CursorAnimation::fromBytes(toBytes(aniwriter::aniFile(threeSquares(), badSequence))));
}

TEST(CursorAnimation, DamagedFilesNeverGiveABrokenAnimation) {
    aniwriter::AniOptions options;
    options.sequence = {2, 1, 0, 1};
    options.rates = {3, 1, 4, 1};
    const QByteArray good = toBytes(aniwriter::aniFile(threeSquares(), options));
    std::mt19937 random(2024);
    int decoded = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = good;
        const int changes = 1 + int(random() % 4);
        for (int i = 0; i < changes; ++i)
            bytes[int(random() % quint32(bytes.size()))] = char(random() & 0xFF);
        const auto animation = CursorAnimation::fromBytes(bytes);
        if (!animation)
            continue;
        ++decoded;
        ASSERT_FALSE(animation->steps().empty());
        ASSERT_LE(animation->steps().size(), size_t(CursorAnimation::kMaxSteps));
        for (const auto& step : animation->steps()) {
            ASSERT_GE(step.image, 0);
            ASSERT_LT(step.image, int(animation->images().size()));
            ASSERT_TRUE(step.delayMs > 0 || animation->steps().size() == 1);
        }
        for (const QImage& image : animation->images()) {
            ASSERT_LE(image.width(), CursorAnimation::kMaxSide);
            ASSERT_LE(image.height(), CursorAnimation::kMaxSide);
        }
    }
    // Changes inside the pixels leave the file readable, so some rounds must decode.
    EXPECT_GT(decoded, 0);
}

TEST(CursorAnimation, RefusesWhatIsNoRegularFile) {
    QTemporaryDir dir;
    EXPECT_FALSE(CursorAnimation::fromFile(QString()));
    EXPECT_FALSE(CursorAnimation::fromFile(dir.filePath(QStringLiteral("missing.ani"))));
    EXPECT_FALSE(CursorAnimation::fromFile(dir.path()));
    EXPECT_FALSE(CursorAnimation::fromFile(QStringLiteral("/dev/zero")));
}
