#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Writes animated cursor files: a RIFF "ACON" holding an "anih" header, optional "rate" and "seq " chunks and a
// "LIST" "fram" of "icon" chunks, each a cursor file with one 32-bit image and its AND mask. Header-only and
// free of Qt, so the build-time generator and the tests share it.
namespace aniwriter {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    int width = 32;
    int height = 32;
    // Top-down rows of 0xAARRGGBB, not premultiplied.
    std::vector<std::uint32_t> pixels;
    int hotspotX = 0;
    int hotspotY = 0;
};

struct AniOptions {
    // Display rate of every step, in sixtieths of a second, unless rates says otherwise.
    std::uint32_t jifRate = 6;
    // One rate per step; written as a "rate" chunk when not empty.
    std::vector<std::uint32_t> rates;
    // The frame of each step; written as a "seq " chunk, with the sequence flag, when not empty.
    std::vector<std::uint32_t> sequence;
};

inline void put16(Bytes& out, std::uint32_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

inline void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

inline void putTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(tag[i]));
}

// A chunk with its size and, for an odd size, the pad byte RIFF requires.
inline void putChunk(Bytes& out, const char* tag, const Bytes& body) {
    putTag(out, tag);
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2)
        out.push_back(0);
}

// A cursor file (type 2) with one image: a bitmap header of twice the height, the colour rows bottom-up in
// BGRA, then the AND mask rows, a set bit marking a transparent pixel.
inline Bytes cursorFile(const Frame& frame) {
    const auto width = std::uint32_t(frame.width);
    const auto height = std::uint32_t(frame.height);
    const std::uint32_t maskStride = (width + 31) / 32 * 4;
    const std::uint32_t colourBytes = width * height * 4;
    const std::uint32_t maskBytes = maskStride * height;
    const std::uint32_t imageBytes = 40 + colourBytes + maskBytes;

    Bytes out;
    put16(out, 0);
    put16(out, 2);
    put16(out, 1);
    out.push_back(std::uint8_t(width & 0xFFu)); // 0 stands for 256
    out.push_back(std::uint8_t(height & 0xFFu));
    out.push_back(0);
    out.push_back(0);
    put16(out, std::uint32_t(frame.hotspotX));
    put16(out, std::uint32_t(frame.hotspotY));
    put32(out, imageBytes);
    put32(out, 22);

    put32(out, 40);
    put32(out, width);
    put32(out, height * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, colourBytes + maskBytes);
    for (int i = 0; i < 4; ++i)
        put32(out, 0);

    for (std::uint32_t row = height; row-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t argb = frame.pixels[row * width + x];
            out.push_back(std::uint8_t(argb));
            out.push_back(std::uint8_t(argb >> 8));
            out.push_back(std::uint8_t(argb >> 16));
            out.push_back(std::uint8_t(argb >> 24));
        }
    }
    for (std::uint32_t row = height; row-- > 0;) {
        Bytes mask(maskStride, 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            if ((frame.pixels[row * width + x] >> 24) == 0)
                mask[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        }
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

inline Bytes aniFile(const std::vector<Frame>& frames, const AniOptions& options = {}) {
    const auto frameCount = std::uint32_t(frames.size());
    const auto steps = options.sequence.empty() ? frameCount : std::uint32_t(options.sequence.size());
    const std::uint32_t iconFlag = 1;
    const std::uint32_t sequenceFlag = options.sequence.empty() ? 0 : 2;

    Bytes header;
    put32(header, 36);
    put32(header, frameCount);
    put32(header, steps);
    put32(header, frames.empty() ? 0 : std::uint32_t(frames.front().width));
    put32(header, frames.empty() ? 0 : std::uint32_t(frames.front().height));
    put32(header, 32);
    put32(header, 1);
    put32(header, options.jifRate);
    put32(header, iconFlag | sequenceFlag);

    Bytes body;
    putTag(body, "ACON");
    putChunk(body, "anih", header);
    if (!options.rates.empty()) {
        Bytes rates;
        for (const std::uint32_t rate : options.rates)
            put32(rates, rate);
        putChunk(body, "rate", rates);
    }
    if (!options.sequence.empty()) {
        Bytes sequence;
        for (const std::uint32_t frame : options.sequence)
            put32(sequence, frame);
        putChunk(body, "seq ", sequence);
    }
    Bytes list;
    putTag(list, "fram");
    for (const Frame& frame : frames)
        putChunk(list, "icon", cursorFile(frame));
    putChunk(body, "LIST", list);

    Bytes out;
    putTag(out, "RIFF");
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The busy spinner: a ring of dots around the centre, one of them dark and the ones behind it fading, the dark
// dot moving one place clockwise per frame.
inline constexpr int kSpinnerDots = 8;
inline constexpr std::uint32_t kSpinnerColour = 0x1E5AA8; // RGB
inline constexpr std::array<int, kSpinnerDots> kSpinnerAlpha = {255, 210, 170, 135, 105, 80, 60, 45};
inline constexpr double kSpinnerRing = 10.5;
inline constexpr double kSpinnerDot = 3.0;

// Where dot `dot` sits, in pixels from the top-left corner of a 32 by 32 frame.
inline void spinnerDotCentre(int dot, double& x, double& y) {
    const double pi = 3.14159265358979323846;
    const double angle = -pi / 2 + 2 * pi * dot / kSpinnerDots;
    x = 16.0 + kSpinnerRing * std::cos(angle);
    y = 16.0 + kSpinnerRing * std::sin(angle);
}

inline Frame spinnerFrame(int head) {
    Frame frame;
    frame.hotspotX = 16;
    frame.hotspotY = 16;
    frame.pixels.assign(size_t(frame.width * frame.height), 0);
    constexpr int samples = 4; // per side, for smooth edges
    for (int dot = 0; dot < kSpinnerDots; ++dot) {
        double cx = 0;
        double cy = 0;
        spinnerDotCentre(dot, cx, cy);
        const int level = kSpinnerAlpha[size_t((head - dot + kSpinnerDots) % kSpinnerDots)];
        for (int py = 0; py < frame.height; ++py) {
            for (int px = 0; px < frame.width; ++px) {
                int inside = 0;
                for (int sy = 0; sy < samples; ++sy) {
                    for (int sx = 0; sx < samples; ++sx) {
                        const double dx = px + (sx + 0.5) / samples - cx;
                        const double dy = py + (sy + 0.5) / samples - cy;
                        inside += dx * dx + dy * dy <= kSpinnerDot * kSpinnerDot;
                    }
                }
                if (inside == 0)
                    continue;
                const auto alpha = std::uint32_t(level * inside / (samples * samples));
                frame.pixels[size_t(py * frame.width + px)] = (alpha << 24) | kSpinnerColour;
            }
        }
    }
    return frame;
}

inline std::vector<Frame> spinnerFrames() {
    std::vector<Frame> frames;
    for (int head = 0; head < kSpinnerDots; ++head)
        frames.push_back(spinnerFrame(head));
    return frames;
}

// busy.ani: the spinner at five sixtieths of a second per frame.
inline Bytes busyAni() {
    AniOptions options;
    options.jifRate = 5;
    return aniFile(spinnerFrames(), options);
}

// Writes beside the target and renames, so a reader never sees half a file.
inline bool writeFile(const std::string& path, const Bytes& bytes) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace aniwriter
