#pragma once

#include <QColor>
#include <QPalette>

#include <cstdint>

// Colour values as the layouts store them: 0x00BBGGRR, red in the low byte. A value with the top bit set names a
// desktop system colour by the number in its low byte (0x8000000F is the button face); those follow the palette.
constexpr std::uint32_t kSystemColourFlag = 0x80000000u;
constexpr std::uint32_t kButtonFace = 0x8000000Fu;
constexpr std::uint32_t kWindowBackground = 0x80000005u;
constexpr std::uint32_t kWindowText = 0x80000008u;
constexpr std::uint32_t kButtonShadow = 0x80000010u;
constexpr std::uint32_t kButtonText = 0x80000012u;
constexpr std::uint32_t kButtonHighlight = 0x80000014u;
constexpr std::uint32_t kWhite = 0x00FFFFFFu;

constexpr bool isSystemColour(std::uint32_t colour) {
    return (colour & kSystemColourFlag) != 0;
}

// The colour a value stands for, system colours taken from the given palette. A system colour number the
// desktop does not know is black, as the desktop itself answers for it.
QColor toQColor(std::uint32_t colour, const QPalette& palette);
// The same with the application's palette.
QColor toQColor(std::uint32_t colour);
// The stored value of a plain colour (alpha ignored).
std::uint32_t fromQColor(const QColor& colour);
