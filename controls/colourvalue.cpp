#include "colourvalue.h"

#include <QGuiApplication>

#include <optional>

namespace {

struct SystemRole {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// Desktop system colour numbers and the palette entries that play the same part here.
std::optional<SystemRole> systemRole(std::uint32_t number) {
    switch (number) {
    case 0:  // scroll bar
    case 4:  // menu
    case 10: // active border
    case 11: // inactive border
    case 15: // button face
        return SystemRole{QPalette::Active, QPalette::Button};
    case 1:  // desktop
    case 12: // application workspace
    case 16: // button shadow
        return SystemRole{QPalette::Active, QPalette::Dark};
    case 2:  // active caption
    case 13: // highlight
    case 27: // active caption gradient
    case 29: // menu highlight
        return SystemRole{QPalette::Active, QPalette::Highlight};
    case 3:  // inactive caption
    case 28: // inactive caption gradient
        return SystemRole{QPalette::Inactive, QPalette::Mid};
    case 5: // window
        return SystemRole{QPalette::Active, QPalette::Base};
    case 6:  // window frame
    case 21: // dark 3-D shadow
        return SystemRole{QPalette::Active, QPalette::Shadow};
    case 7: // menu text
        return SystemRole{QPalette::Active, QPalette::WindowText};
    case 8: // window text
        return SystemRole{QPalette::Active, QPalette::Text};
    case 9:  // caption text
    case 14: // highlighted text
        return SystemRole{QPalette::Active, QPalette::HighlightedText};
    case 17: // grey text
        return SystemRole{QPalette::Disabled, QPalette::WindowText};
    case 18: // button text
        return SystemRole{QPalette::Active, QPalette::ButtonText};
    case 19: // inactive caption text
        return SystemRole{QPalette::Inactive, QPalette::WindowText};
    case 20: // button highlight
        return SystemRole{QPalette::Active, QPalette::Light};
    case 22: // light 3-D
        return SystemRole{QPalette::Active, QPalette::Midlight};
    case 23: // tooltip text
        return SystemRole{QPalette::Active, QPalette::ToolTipText};
    case 24: // tooltip background
        return SystemRole{QPalette::Active, QPalette::ToolTipBase};
    case 26: // hot-tracked item
        return SystemRole{QPalette::Active, QPalette::Link};
    case 30: // menu bar
        return SystemRole{QPalette::Active, QPalette::Window};
    default:
        return std::nullopt;
    }
}

} // namespace

QColor toQColor(std::uint32_t colour, const QPalette& palette) {
    if (isSystemColour(colour)) {
        const auto entry = systemRole(colour & 0xFFu);
        if (!entry)
            return QColor(0, 0, 0);
        return palette.color(entry->group, entry->role);
    }
    return QColor(int(colour & 0xFFu), int((colour >> 8) & 0xFFu), int((colour >> 16) & 0xFFu));
}

QColor toQColor(std::uint32_t colour) {
    return toQColor(colour, QGuiApplication::palette());
}

std::uint32_t fromQColor(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return std::uint32_t(rgb.red()) | (std::uint32_t(rgb.green()) << 8) | (std::uint32_t(rgb.blue()) << 16);
}
