// ReadableText: keeps the window's text readable on its white background. The
// window is white by design and its text takes the platform's colour for
// window text; under a dark colour scheme that colour is light, and the
// indicators' numbers would vanish. Used by Form1.
#pragma once

#include <QColor>
#include <QPalette>

namespace ReadableText {

// The contrast ratio of two colours as WCAG defines it: 1 (none) to 21.
double contrastRatio(const QColor &first, const QColor &second);

// The palette for text on a white background: the platform's own text colours
// where they read well on white, dark ones where they would not (normal text
// black, disabled text a mid grey that still reads).
QPalette onWhite(QPalette palette, const QPalette &platform);

} // namespace ReadableText
