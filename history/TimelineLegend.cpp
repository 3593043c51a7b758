/*
 * Draws a one-row key to the timeline's marks. Each entry is a small sample, painted with
 * TimelineColours and the same kinds of strokes the timeline uses, followed by its label. Samples
 * are kSample wide and kGap from their label, and kSpacing separates a label from the next sample;
 * sizeHint sums these same widths for the preferred width. The accessible description spells the
 * key out in words and doubles as the tooltip.
 */
#include "TimelineLegend.h"

#include "TimelineColours.h"

#include <QPainter>

#include <array>

namespace kv17 {

namespace {

// Each mark selects one branch of the sample switch in paintEvent.
enum class Mark { On, Off, Unknown, NoLink, Pulse, Burst, LinkEvent, Selected, Cursor };

struct Entry
{
    Mark mark;
    const char *text;
};

// This order is the left-to-right order on screen. The texts serve both as labels and as the
// widths summed by sizeHint.
constexpr std::array kEntries{
    Entry{Mark::On, "on"},
    Entry{Mark::Off, "off"},
    Entry{Mark::Unknown, "unknown"},
    Entry{Mark::NoLink, "no link"},
    Entry{Mark::Pulse, "pulse"},
    Entry{Mark::Burst, "burst"},
    Entry{Mark::LinkEvent, "link event"},
    Entry{Mark::Selected, "selected"},
    Entry{Mark::Cursor, "cursors"},
};

constexpr int kSample = 22;
constexpr int kGap = 6;
constexpr int kSpacing = 14;

} // namespace

TimelineLegend::TimelineLegend(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("legend"));
    setAccessibleName(QStringLiteral("Timeline legend"));
    QStringList texts;
    for (const Entry &entry : kEntries)
        texts << QString::fromLatin1(entry.text);
    setAccessibleDescription(
        QStringLiteral("A filled band is on, a baseline off, hatching unknown, a shaded span no "
                       "link; an I mark is a pulse shorter than a pixel, a solid bar a burst of "
                       "three or more changes in a pixel; a dashed line is a link event, a solid "
                       "line the selected change, A and B the measuring cursors."));
    // The tooltip repeats the accessible description, so pointing at any sample explains the whole
    // key.
    setToolTip(accessibleDescription());
    // The height stays fixed at the hint, and the row takes whatever width the layout gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TimelineLegend::sizeHint() const
{
    int width = 0;
    for (const Entry &entry : kEntries)
        width +=
            kSample + kGap + fontMetrics().horizontalAdvance(QLatin1String(entry.text)) + kSpacing;
    // The extra 6 pixels cover paintEvent's 3-pixel top margin and 4-pixel bottom margin, so a
    // sample is as tall as the font.
    return QSize(width, fontMetrics().height() + 6);
}

QSize TimelineLegend::minimumSizeHint() const
{
    // A narrow width is allowed; entries that don't fit are painted past the right edge.
    return QSize(100, sizeHint().height());
}

void TimelineLegend::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colours are read from the palette on each paint, so a change of colour scheme shows at
    // the next repaint.
    const TimelineColours colours = TimelineColours::of(palette());
    const int top = 3;
    const int bottom = height() - 4;
    int x = 2;
    for (const Entry &entry : kEntries) {
        const QRect sample(x, top, kSample, bottom - top + 1);
        painter.fillRect(sample, colours.background);
        // The pen is reset for every entry because the link-event, selection and cursor samples
        // leave a coloured pen behind.
        painter.setPen(colours.trace);
        switch (entry.mark) {
        case Mark::On:
            // The band top at top + 2 and the baseline at bottom - 1 recur in the other samples,
            // so their levels line up across the row.
            painter.fillRect(sample.adjusted(0, 2, 0, -1), colours.high);
            painter.drawLine(sample.left(), sample.top() + 2, sample.right(), sample.top() + 2);
            painter.drawLine(sample.left(), sample.bottom() - 1, sample.right(),
                             sample.bottom() - 1);
            break;
        case Mark::Off:
            painter.drawLine(sample.left(), sample.bottom() - 1, sample.right(),
                             sample.bottom() - 1);
            break;
        case Mark::Unknown:
            painter.fillRect(sample.adjusted(0, 2, 0, -1),
                             QBrush(colours.unknown, Qt::BDiagPattern));
            break;
        case Mark::NoLink:
            painter.fillRect(sample, colours.noLink);
            painter.drawLine(sample.left(), sample.bottom() - 1, sample.right(),
                             sample.bottom() - 1);
            break;
        case Mark::Pulse: {
            const int middle = sample.center().x();
            painter.drawLine(sample.left(), sample.bottom() - 1, sample.right(),
                             sample.bottom() - 1);
            painter.drawLine(middle, sample.top() + 2, middle, sample.bottom() - 1);
            painter.drawLine(middle - 2, sample.top() + 2, middle + 2, sample.top() + 2);
            break;
        }
        case Mark::Burst:
            painter.drawLine(sample.left(), sample.bottom() - 1, sample.right(),
                             sample.bottom() - 1);
            // A 5-pixel bar centred on the sample, from the band top down to the baseline.
            painter.fillRect(
                QRect(sample.center().x() - 2, sample.top() + 2, 5, sample.height() - 3),
                colours.burst);
            break;
        case Mark::LinkEvent:
            painter.setPen(QPen(colours.linkMark, 1, Qt::DashLine));
            painter.drawLine(sample.center().x(), sample.top(), sample.center().x(),
                             sample.bottom());
            break;
        case Mark::Selected:
            painter.setPen(QPen(colours.selection, 2));
            painter.drawLine(sample.center().x(), sample.top(), sample.center().x(),
                             sample.bottom());
            break;
        case Mark::Cursor:
            painter.setPen(QPen(colours.cursorA, 1, Qt::DashLine));
            // Cursor A sits 5 pixels in from the left and B 5 pixels in from the right, both
            // dashed like the timeline's cursors.
            painter.drawLine(sample.left() + 5, sample.top(), sample.left() + 5, sample.bottom());
            painter.setPen(QPen(colours.cursorB, 1, Qt::DashLine));
            painter.drawLine(sample.right() - 5, sample.top(), sample.right() - 5, sample.bottom());
            break;
        }
        x += kSample + kGap;
        // The label uses the window's text colour rather than the plot colours, because it sits
        // outside the sample.
        painter.setPen(palette().color(QPalette::WindowText));
        const QString text = QString::fromLatin1(entry.text);
        const int textWidth = fontMetrics().horizontalAdvance(text);
        // The text box is 2 pixels wider than the measured advance so the last glyph isn't
        // clipped.
        painter.drawText(QRect(x, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text);
        x += textWidth + kSpacing;
    }
}

} // namespace kv17
