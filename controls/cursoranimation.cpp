#include "cursoranimation.h"

#include "regularfile.h"

// GLib names a structure member after Qt's "signals" keyword.
#pragma push_macro("signals")
#undef signals
#include <gdk-pixbuf/gdk-pixbuf.h>
#pragma pop_macro("signals")

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, GObjectUnref>;
using AnimationPtr = std::unique_ptr<GdkPixbufAnimation, GObjectUnref>;
using IterPtr = std::unique_ptr<GdkPixbufAnimationIter, GObjectUnref>;

quint16 le16(const uchar* p) {
    return quint16(p[0] | (p[1] << 8));
}
quint32 le32(const uchar* p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
bool isTag(const uchar* p, const char* tag) {
    return std::memcmp(p, tag, 4) == 0;
}

enum class Kind { Animated, Still };

quint32 be32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The decoder allocates the image from the size its header declares, before it has seen the pixels.
bool imageSizeLooksSound(const uchar* image, quint32 bytes) {
    const auto side = CursorAnimation::kMaxSide;
    static const uchar png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes >= 24 && std::memcmp(image, png, 8) == 0 && isTag(image + 12, "IHDR")) {
        const quint32 width = be32(image + 16);
        const quint32 height = be32(image + 20);
        return width >= 1 && width <= quint32(side) && height >= 1 && height <= quint32(side);
    }
    if (bytes < 40 || le32(image) < 40 || le32(image) > bytes)
        return false;
    // The height counts the colour rows and the mask rows; a negative one would run top-down.
    const auto width = qint32(le32(image + 4));
    const auto height = qint32(le32(image + 8));
    return width >= 1 && width <= side && height != std::numeric_limits<qint32>::min() && height != 0 &&
           std::abs(height) <= 2 * side;
}

// An icon or cursor file: a directory of images, each inside the data.
bool iconDataLooksSound(const uchar* data, quint32 size) {
    if (size < 6 || le16(data) != 0)
        return false;
    const quint16 type = le16(data + 2);
    const quint16 count = le16(data + 4);
    if ((type != 1 && type != 2) || count == 0 || 6 + 16 * quint32(count) > size)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        const uchar* entry = data + 6 + 16 * i;
        const quint32 bytes = le32(entry + 8);
        const quint32 offset = le32(entry + 12);
        if (offset > size || bytes > size - offset || !imageSizeLooksSound(data + offset, bytes))
            return false;
    }
    return true;
}

// Walks the chunks the way gdk-pixbuf's loader reads them and refuses what would trip it: the loader trusts the
// header's counts and rates (a zero total time aborts the program when the animation is played), reads the
// bytes of chunks it does not know as further chunks, and leaves frames missing when icon chunks are.
// Returns the number of bytes the loader should see.
std::optional<quint32> checkAnimatedCursor(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 fileSize = quint64(bytes.size());
    if (fileSize < 12 || !isTag(data, "RIFF") || !isTag(data + 8, "ACON"))
        return std::nullopt;
    const quint64 end = 8 + quint64(le32(data + 4));
    if (end > fileSize)
        return std::nullopt;

    bool haveHeader = false;
    quint32 frames = 0;
    quint32 steps = 0;
    quint32 defaultRate = 0;
    std::optional<bool> ratesMove; // from a rate chunk, when there is one
    quint32 icons = 0;
    quint64 pos = 12;
    while (pos < end) {
        if (end - pos < 8)
            return std::nullopt;
        const uchar* tag = data + pos;
        const quint32 size = le32(data + pos + 4);
        pos += 8;
        if (isTag(tag, "LIST")) {
            // The loader steps into every list and reads the chunks inside as if they stood alone.
            if (size < 4 || size > end - pos)
                return std::nullopt;
            pos += 4;
            continue;
        }
        const quint64 padded = quint64(size) + (size & 1);
        if (padded > end - pos)
            return std::nullopt;
        const uchar* body = data + pos;
        if (isTag(tag, "anih")) {
            if (haveHeader || size != 36 || le32(body) != 36)
                return std::nullopt;
            const quint32 flags = le32(body + 32);
            frames = le32(body + 4);
            steps = (flags & 2) ? le32(body + 8) : frames;
            defaultRate = le32(body + 28);
            // Frames must be icon resources: raw bitmaps are not read.
            if (!(flags & 1) || frames < 1 || frames > quint32(CursorAnimation::kMaxFrames) || steps < 1 ||
                steps > quint32(CursorAnimation::kMaxSteps))
                return std::nullopt;
            haveHeader = true;
        } else if (isTag(tag, "rate")) {
            if (!haveHeader || size != 4 * steps)
                return std::nullopt;
            bool moves = false;
            for (quint32 i = 0; i < steps; ++i) {
                const quint32 rate = le32(body + 4 * i);
                if (rate > CursorAnimation::kMaxRate)
                    return std::nullopt;
                moves = moves || rate * 1000 / 60 > 0;
            }
            ratesMove = moves;
        } else if (isTag(tag, "seq ")) {
            if (!haveHeader || size != 4 * steps)
                return std::nullopt;
            for (quint32 i = 0; i < steps; ++i) {
                if (le32(body + 4 * i) >= frames)
                    return std::nullopt;
            }
        } else if (isTag(tag, "icon")) {
            if (!haveHeader || icons >= frames || !iconDataLooksSound(body, size))
                return std::nullopt;
            ++icons;
        } else if (isTag(tag, "INAM") || isTag(tag, "IART")) {
            if (!haveHeader)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        pos += padded;
    }
    if (!haveHeader || icons != frames)
        return std::nullopt;
    const bool moves = ratesMove ? *ratesMove : defaultRate >= 1 && defaultRate <= CursorAnimation::kMaxRate;
    if (!moves)
        return std::nullopt;
    return quint32(end);
}

std::optional<quint32> checkStillCursor(const QByteArray& bytes) {
    if (!iconDataLooksSound(reinterpret_cast<const uchar*>(bytes.constData()), quint32(bytes.size())))
        return std::nullopt;
    return quint32(bytes.size());
}

AnimationPtr decode(const QByteArray& bytes, quint32 length, Kind kind) {
    GError* error = nullptr;
    LoaderPtr loader(gdk_pixbuf_loader_new_with_type(kind == Kind::Animated ? "ani" : "ico", &error));
    if (!loader) {
        g_clear_error(&error);
        return nullptr;
    }
    // A failed write closes the loader itself; only a successful one needs closing.
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.constData()), length, &error)) {
        g_clear_error(&error);
        return nullptr;
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error)) {
        g_clear_error(&error);
        return nullptr;
    }
    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader.get());
    if (!animation)
        return nullptr;
    return AnimationPtr(GDK_PIXBUF_ANIMATION(g_object_ref(animation)));
}

std::optional<QImage> toImage(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels != (alpha ? 4 : 3) || width < 1 || height < 1 || width > CursorAnimation::kMaxSide ||
        height > CursorAnimation::kMaxSide)
        return std::nullopt;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    QImage image(width, height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + qsizetype(y) * stride, size_t(width) * size_t(channels));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct RawStep {
    GdkPixbuf* pixbuf;
    int delayMs;
    bool operator==(const RawStep&) const = default;
};

// Plays the animation through gdk-pixbuf's iterator on a virtual clock, one frame delay at a time. The iterator
// loops for ever, so the walk is capped at two loops of the longest sequence the header may declare, which is
// enough to see where the steps start repeating.
std::optional<std::vector<RawStep>> walk(GdkPixbufAnimation* animation) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal clock{0, 0};
    IterPtr iter(gdk_pixbuf_animation_get_iter(animation, &clock));
    if (!iter)
        return std::nullopt;
    // Settles on the first step that shows for some time; steps of zero length are never shown.
    gdk_pixbuf_animation_iter_advance(iter.get(), &clock);
    std::vector<RawStep> steps;
    qint64 elapsedMs = 0;
    for (int i = 0; i < 2 * CursorAnimation::kMaxSteps; ++i) {
        GdkPixbuf* pixbuf = gdk_pixbuf_animation_iter_get_pixbuf(iter.get());
        if (!pixbuf)
            return std::nullopt;
        const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter.get());
        if (delay < 0) {
            steps.push_back({pixbuf, -1});
            break;
        }
        if (delay == 0)
            return std::nullopt;
        steps.push_back({pixbuf, delay});
        elapsedMs += delay;
        clock.tv_sec = glong(elapsedMs / 1000);
        clock.tv_usec = glong(elapsedMs % 1000) * 1000;
        gdk_pixbuf_animation_iter_advance(iter.get(), &clock);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return steps;
}

// The shortest prefix whose repetition gives all the steps seen.
size_t loopLength(const std::vector<RawStep>& steps) {
    const size_t n = steps.size();
    for (size_t period = 1; period <= n / 2; ++period) {
        bool repeats = true;
        for (size_t i = 0; i + period < n && repeats; ++i)
            repeats = steps[i] == steps[i + period];
        if (repeats)
            return period;
    }
    return n;
}

} // namespace

std::optional<CursorAnimation> CursorAnimation::fromFile(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    // Only a regular file: a pipe or a device could block the reader or never end.
    const std::optional<QByteArray> bytes = RegularFile(path).readAll(kMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    return fromBytes(*bytes);
}

std::optional<CursorAnimation> CursorAnimation::fromBytes(const QByteArray& bytes) {
    if (bytes.size() > kMaxFileBytes)
        return std::nullopt;
    Kind kind = Kind::Animated;
    std::optional<quint32> length = checkAnimatedCursor(bytes);
    if (!length) {
        kind = Kind::Still;
        length = checkStillCursor(bytes);
    }
    if (!length)
        return std::nullopt;
    const AnimationPtr animation = decode(bytes, *length, kind);
    if (!animation)
        return std::nullopt;
    const auto raw = walk(animation.get());
    if (!raw || raw->empty())
        return std::nullopt;

    CursorAnimation result;
    std::map<GdkPixbuf*, int> imageOf;
    qint64 pixels = 0;
    const size_t loop = loopLength(*raw);
    for (size_t i = 0; i < loop; ++i) {
        const RawStep& step = (*raw)[i];
        auto found = imageOf.find(step.pixbuf);
        if (found == imageOf.end()) {
            auto image = toImage(step.pixbuf);
            if (!image || int(result.m_images.size()) >= kMaxFrames)
                return std::nullopt;
            pixels += qint64(image->width()) * image->height();
            if (pixels > kMaxTotalPixels)
                return std::nullopt;
            result.m_size = result.m_size.expandedTo(image->size());
            found = imageOf.emplace(step.pixbuf, int(result.m_images.size())).first;
            result.m_images.push_back(std::move(*image));
        }
        result.m_steps.push_back({found->second, step.delayMs});
    }
    return result;
}
