#include "colourvalue.h"

#include <gtest/gtest.h>

TEST(ColourValue, MapsStoredValuesToColours) {
    // Every role in a colour of its own, so a wrong role shows.
    QPalette palette;
    palette.setColor(QPalette::Button, QColor(1, 2, 3));
    palette.setColor(QPalette::Base, QColor(4, 5, 6));
    palette.setColor(QPalette::Text, QColor(7, 8, 9));
    palette.setColor(QPalette::ButtonText, QColor(10, 11, 12));
    palette.setColor(QPalette::Light, QColor(13, 14, 15));
    palette.setColor(QPalette::Dark, QColor(16, 17, 18));
    palette.setColor(QPalette::Window, QColor(19, 20, 21));
    palette.setColor(QPalette::WindowText, QColor(22, 23, 24));

    const struct {
        std::uint32_t value;
        QColor expected;
    } cases[] = {
        {0, QColor(0, 0, 0)},
        {255, QColor(255, 0, 0)},
        {0xFF0000, QColor(0, 0, 255)},
        {16777215, QColor(255, 255, 255)},
        {9896064, QColor(0x80, 0x00, 0x97)},
        {0x8000000F, QColor(1, 2, 3)},
        {0x80000005, QColor(4, 5, 6)},
        {0x80000008, QColor(7, 8, 9)},
        {0x80000012, QColor(10, 11, 12)},
        {0x80000014, QColor(13, 14, 15)},
        {0x80000010, QColor(16, 17, 18)},
        {0x8000001E, QColor(19, 20, 21)},
        {0x80000007, QColor(22, 23, 24)},
        // No system colour has this number.
        {0x80000019, QColor(0, 0, 0)},
        {0x800000FF, QColor(0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toQColor(c.value, palette), c.expected) << std::hex << c.value;
}

TEST(ColourValue, PlainColoursRoundTrip) {
    for (const std::uint32_t value : {0u, 255u, 0xFF0000u, 9896064u, 16777215u})
        EXPECT_EQ(fromQColor(toQColor(value)), value);
}
