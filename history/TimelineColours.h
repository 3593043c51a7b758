// TimelineColours: the colours of the timeline's marks, taken from the
// widget's palette so that they read in light and dark colour schemes alike.
// Used by the Timeline and its legend.
#pragma once

#include <QColor>
#include <QPalette>

namespace kv17 {

struct TimelineColours
{
    QColor background; // the plot
    QColor trace;      // band tops, baselines, edges, pulses
    QColor high;       // the band's fill while on
    QColor unknown;    // the hatching while unknown
    QColor noLink;     // the shade over spans without a live link
    QColor burst;      // bars of columns with more than two changes
    QColor linkMark;   // link events
    QColor selection;  // the selected change's cursor
    QColor cursorA;
    QColor cursorB;

    static TimelineColours of(const QPalette &palette)
    {
        const QColor base = palette.color(QPalette::Base);
        const QColor text = palette.color(QPalette::Text);
        const bool dark = base.lightnessF() < 0.5;
        const auto mix = [](const QColor &a, const QColor &b, double share) {
            return QColor::fromRgbF(
                static_cast<float>(a.redF() * share + b.redF() * (1 - share)),
                static_cast<float>(a.greenF() * share + b.greenF() * (1 - share)),
                static_cast<float>(a.blueF() * share + b.blueF() * (1 - share)));
        };
        TimelineColours colours;
        colours.background = base;
        colours.trace = text;
        colours.high = mix(palette.color(QPalette::Highlight), base, dark ? 0.55 : 0.4);
        colours.unknown = mix(text, base, 0.5);
        colours.noLink = text;
        colours.noLink.setAlpha(dark ? 64 : 30);
        colours.burst = dark ? QColor(0xff, 0xa8, 0x4a) : QColor(0xc2, 0x5e, 0x00);
        colours.linkMark = dark ? QColor(0x8a, 0xb4, 0xff) : QColor(0x1a, 0x4f, 0xc4);
        colours.selection = dark ? QColor(0xff, 0x6e, 0xc7) : QColor(0xb0, 0x00, 0x7a);
        colours.cursorA = dark ? QColor(0x5f, 0xe0, 0x7a) : QColor(0x00, 0x7a, 0x1f);
        colours.cursorB = dark ? QColor(0xff, 0x70, 0x70) : QColor(0xc0, 0x10, 0x10);
        return colours;
    }
};

} // namespace kv17
