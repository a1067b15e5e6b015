#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

// The windows' layouts are drawn in twips (1/1440 inch) on a screen of 96 dots per inch: 15 twips to a pixel.
namespace ScreenUnits {

constexpr int TwipsPerPixel = 15;

// Twips to pixels, to the nearest pixel.
constexpr int twips(int value)
{
    return (value + TwipsPerPixel / 2) / TwipsPerPixel;
}

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}

// A CJK font of the windows: the family by its Chinese and its Latin name, then the families that stand in for
// it where it is not installed.
inline QFont cjkFont(const QString& family, const QString& latinFamily, int points, bool bold = false)
{
    QFont font;
    font.setFamilies({family, latinFamily, QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The font of the windows' buttons, boxes and lists: 宋体 9 pt.
inline QFont songTi9(bool bold = false)
{
    return cjkFont(QStringLiteral("宋体"), QStringLiteral("SimSun"), 9, bold);
}

} // namespace ScreenUnits
