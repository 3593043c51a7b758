#include "ReadableText.h"

#include <algorithm>
#include <cmath>

namespace ReadableText {

namespace {

// Normal text needs 4.5:1 to be read with ease.
constexpr double kMinimumContrast = 4.5;

double channel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &first, const QColor &second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QPalette onWhite(QPalette palette, const QPalette &platform)
{
    const QColor white(Qt::white);
    const bool readable = contrastRatio(platform.color(QPalette::Active, QPalette::WindowText),
                                        white) >= kMinimumContrast;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText,
                         readable ? platform.color(group, QPalette::WindowText)
                                  : QColor(Qt::black));
    }
    // Greyed text is meant to read weaker, but it must still read: #767676 is
    // the lightest grey with 4.5:1 on white.
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     readable ? platform.color(QPalette::Disabled, QPalette::WindowText)
                              : QColor(0x76, 0x76, 0x76));
    return palette;
}

} // namespace ReadableText
