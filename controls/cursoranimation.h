#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// The frames of an animated cursor file (RIFF "ACON") or of a plain cursor or icon file, decoded by gdk-pixbuf
// and copied into images. The file is outside input: anything malformed, truncated, oversized or of another
// kind gives no animation rather than a partial one.
class CursorAnimation {
public:
    // What a file may hold before it is refused; a busy indicator needs far less.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr int kMaxFrames = 256;
    static constexpr int kMaxSteps = 256;
    static constexpr int kMaxSide = 256;
    static constexpr qint64 kMaxTotalPixels = 4 * 1024 * 1024;
    // Rates are in sixtieths of a second; a minute per frame is already no animation.
    static constexpr quint32 kMaxRate = 3600;

    struct Step {
        int image = 0;
        // How long the step shows, in milliseconds; -1 for a still image that never changes.
        int delayMs = -1;
    };

    static std::optional<CursorAnimation> fromFile(const QString& path);
    static std::optional<CursorAnimation> fromBytes(const QByteArray& bytes);

    // Each distinct frame once, premultiplied ARGB.
    const std::vector<QImage>& images() const { return m_images; }
    // One loop of the animation, in showing order; a still image has one step.
    const std::vector<Step>& steps() const { return m_steps; }
    // The natural size: the largest frame width and height.
    QSize size() const { return m_size; }

private:
    std::vector<QImage> m_images;
    std::vector<Step> m_steps;
    QSize m_size;
};
