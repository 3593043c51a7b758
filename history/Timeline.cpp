/*
 * A Qt widget that draws the change history as logic traces under a time axis: a link lane on top,
 * then one lane for each shown input. The view is a span of monotonic nanoseconds ending at a
 * right edge. While m_follow is set, that edge tracks the newest change or the clock; otherwise it
 * stays fixed in m_right. grid splits the span into pixel columns. trace takes per-column
 * summaries from m_columns and gathers rectangles and lines, which paintEvent draws in batches.
 * Mouse, wheel and keys pan, zoom, select changes and place the A and B measuring cursors.
 * Wall-clock labels come from the newest record's pair of clocks.
 */
#include "Timeline.h"

#include "TimeAxis.h"
#include "TimelineColours.h"

#include <BootClock.h>

#include <InputNames.h>

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kv17 {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;
// The closest zoom: ten microseconds a pixel.
constexpr double kLeastNsPerPixel = 10'000;
// Upper bound on the span in applyRange; the lower bound comes from kLeastNsPerPixel and the plot
// width.
constexpr int64_t kLongestSpan = 400LL * 24 * 3600 * kNsPerSecond; // a bit over a year
// A first open shows the whole history while it takes at most this much a pixel.
constexpr double kLegibleNsPerPixel = 1.0 * kNsPerSecond;
// The smallest span fitFirstOpen will choose, including when the history is empty.
constexpr int64_t kLeastFirstSpan = 10 * kNsPerSecond;
// One wheel notch (120 units) or one key press multiplies the zoom by this factor: a span of 10 s
// becomes 8 s zooming in, or 12.5 s zooming out.
constexpr double kZoomStep = 1.25;
// Fraction of the span moved by one arrow key press or one horizontal wheel notch.
constexpr double kPanStep = 0.1;
// Pixels kept between a lane's edges and its trace band.
constexpr int kLaneMargin = 3;
// Passed to TimeAxis as the least pixel distance between ticks.
constexpr int kLeastTickSpacing = 90;
// A click farther than this from any change moves nothing; a cursor within it snaps.
constexpr int kSnapPixels = 6;
// Pixels the pointer must travel after a press before the press becomes a pan; a release before
// that counts as a click.
constexpr int kDragThreshold = 3;

int64_t bootNowNs()
{
    // Default source for m_now. Its result is compared directly with records' monotonicNs (newest,
    // rightEdge, showAll), so the two are treated as one time base.
    return nanosecondsOf(BootClock::now());
}

} // namespace

Timeline::Timeline(const ChangeHistory &history, const InputNames *names, QWidget *parent)
    : QWidget(parent), m_history(history), m_names(names), m_columns(history), m_now(bootNowNs)
{
    // paintEvent fills the whole widget before drawing, which is what WA_OpaquePaintEvent relies
    // on. layoutChanged builds the lanes from m_shown before the first paint.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Timeline"));
    setMouseTracking(false);
    layoutChanged();
    if (m_names != nullptr)
        connect(m_names, &InputNames::changed, this, [this] { update(); });
}

void Timeline::layoutChanged()
{
    // Lanes follow input order, taken from the set bits of m_shown. The clamp below keeps the
    // keyboard lane valid after inputs are hidden.
    m_lanes.clear();
    for (int input = 0; input < kInputCount; ++input)
        if ((m_shown >> input & 1u) != 0)
            m_lanes.push_back(input);
    m_currentLane = std::min(m_currentLane, laneCount() - 1);
    // With fitted lanes a lane may shrink to 12 px or three quarters of the font height, whichever
    // is larger; a 20 px font gives 15 px. Otherwise lanes keep their natural height.
    const int least =
        m_fitLanes ? std::max(12, fontMetrics().height() * 3 / 4) : naturalLaneHeight();
    setMinimumHeight(axisHeight() + least * laneCount() + 1);
    updateGeometry();
    updateDescription();
    update();
}

void Timeline::setShownInputs(uint32_t inputs)
{
    // Bits beyond kInputCount are dropped before the comparison, so a mask that differs only in
    // those bits changes nothing.
    inputs &= (1u << kInputCount) - 1;
    if (inputs == m_shown)
        return;
    m_shown = inputs;
    layoutChanged();
}

void Timeline::setFitLanes(bool fit)
{
    if (fit == m_fitLanes)
        return;
    m_fitLanes = fit;
    layoutChanged();
    emit fitLanesChanged(fit);
}

int Timeline::laneOf(int input) const
{
    const auto found = std::find(m_lanes.begin(), m_lanes.end(), input);
    // Lane 0 is the link lane, so positions in m_lanes are shifted by one. With m_lanes {2, 5},
    // laneOf(5) is 2, and a hidden input gives -1.
    return found == m_lanes.end() ? -1 : static_cast<int>(found - m_lanes.begin()) + 1;
}

int Timeline::naturalLaneHeight() const
{
    return std::max(fontMetrics().height() + 4, 16);
}

int Timeline::laneHeight() const
{
    if (!m_fitLanes)
        return naturalLaneHeight();
    // The height below the axis is shared equally among the lanes, then clamped between the
    // compact minimum and natural height plus 10. For example, 400 px, a 28 px axis and 5 lanes
    // give 74, which is then capped.
    const int fitted = (height() - axisHeight() - 1) / std::max(1, laneCount());
    return std::clamp(fitted, std::max(12, fontMetrics().height() * 3 / 4),
                      naturalLaneHeight() + 10);
}

int Timeline::axisHeight() const
{
    return fontMetrics().height() + 8;
}

int Timeline::labelWidth() const
{
    // Wide enough for a sample label plus padding; longer names are elided in paintEvent.
    return fontMetrics().horizontalAdvance(QStringLiteral("30 Mmmmmmmmmmmmm")) + 8;
}

QRect Timeline::plotArea() const
{
    const int left = labelWidth();
    // The width is kept at least 1 so that span divided by width never divides by zero.
    return QRect(left, axisHeight(), std::max(1, width() - left), laneHeight() * laneCount());
}

QRect Timeline::laneRect(int lane) const
{
    const QRect area = plotArea();
    return QRect(area.left(), area.top() + lane * laneHeight(), area.width(), laneHeight());
}

int Timeline::laneAt(int y) const
{
    // Integer division truncates toward zero, so a y a few pixels above the axis would give lane
    // 0; the y < axisHeight() test turns it into -1.
    const int lane = (y - axisHeight()) / laneHeight();
    return y < axisHeight() || lane >= laneCount() ? -1 : lane;
}

QSize Timeline::sizeHint() const
{
    return QSize(900, axisHeight() + naturalLaneHeight() * laneCount() + 1);
}

QSize Timeline::minimumSizeHint() const
{
    return QSize(labelWidth() + 200, minimumHeight());
}

int64_t Timeline::newest() const
{
    // With no records, "newest" is the clock itself, so following still advances on an empty
    // history.
    if (m_history.size() == 0)
        return m_now();
    return m_history.monotonicNsAt(m_history.endOrdinal() - 1);
}

int64_t Timeline::rightEdge() const
{
    // Both values are read again on each call, so a following view keeps moving with the clock
    // even when no new records arrive.
    if (m_follow)
        return std::max(m_now(), newest());
    return m_right;
}

Timeline::Grid Timeline::grid(int width) const
{
    // The left edge is given as a column index. timeAt, xOf and the column summaries all count
    // pixels from that column, so they agree on which pixel holds which time.
    const double nsPerPixel = static_cast<double>(m_span) / std::max(1, width);
    return Grid{columnOf(rightEdge() - m_span, nsPerPixel), nsPerPixel};
}

int64_t Timeline::timeAt(int x) const
{
    const QRect area = plotArea();
    const Grid view = grid(area.width());
    // Half a column is added, so the time returned is the middle of the pixel under x, not its
    // start.
    return columnStart(view.firstColumn + (x - area.left()), view.nsPerPixel) +
           static_cast<int64_t>(view.nsPerPixel / 2);
}

int Timeline::xOf(int64_t monotonicNs) const
{
    const QRect area = plotArea();
    const Grid view = grid(area.width());
    // Taking the floor maps a time to the column that contains it. The clamp to ±1e6 keeps times
    // far outside the view from overflowing the int cast.
    const double offset =
        static_cast<double>(monotonicNs - columnStart(view.firstColumn, view.nsPerPixel)) /
        view.nsPerPixel;
    return area.left() + static_cast<int>(std::clamp(std::floor(offset), -1e6, 1e6));
}

void Timeline::setFollow(bool follow)
{
    if (follow == m_follow)
        return;
    // The moving edge has to be frozen into m_right before m_follow is cleared, because rightEdge
    // reads m_follow; in the other order the view would jump to a stale m_right.
    if (!follow)
        m_right = rightEdge();
    m_follow = follow;
    updateDescription();
    update();
    emit followChanged(follow);
}

void Timeline::setRange(int64_t rightEdge, int64_t span)
{
    // Any explicit range stops following; applyRange alone leaves the mode as it is.
    setFollow(false);
    applyRange(rightEdge, span);
}

void Timeline::applyRange(int64_t rightEdge, int64_t span)
{
    const double width = std::max(1, plotArea().width());
    // The span is clamped between 10 µs a pixel at the current width and kLongestSpan; an 800 px
    // plot allows no less than 8 ms. While following, m_right is stored but rightEdge ignores it.
    m_span =
        std::clamp<int64_t>(span, static_cast<int64_t>(kLeastNsPerPixel * width), kLongestSpan);
    m_right = rightEdge;
    updateDescription();
    update();
}

void Timeline::centreOn(int64_t monotonicNs)
{
    setFollow(false);
    // A right edge half a span past the time puts it in the middle of the view.
    setRange(monotonicNs + m_span / 2, m_span);
}

void Timeline::zoomBy(double factor, int x)
{
    const QRect area = plotArea();
    const int64_t right = rightEdge();
    // anchor is the fraction of the plot width at the pointer; keys pass x < 0, which means the
    // centre. The time under the anchor stays in place. For example, with a span of 10 s, left
    // edge 100 s and anchor 0.25, the anchor time is 102.5 s. Zooming by 1.25 gives an 8 s span, a
    // new left edge of 100.5 s and a right edge of 108.5 s.
    const double anchor =
        x < 0 ? 0.5 : std::clamp(static_cast<double>(x - area.left()) / area.width(), 0.0, 1.0);
    const int64_t left = right - m_span;
    const int64_t anchorTime = left + static_cast<int64_t>(anchor * static_cast<double>(m_span));
    // A factor above 1 narrows the span, which zooms in; applyRange later clamps the result.
    const int64_t span = static_cast<int64_t>(static_cast<double>(m_span) / factor);
    if (m_follow && x < 0) {
        // Zooming by the keys while following keeps the newest at the right edge.
        applyRange(right, span);
        return;
    }
    const int64_t newLeft = anchorTime - static_cast<int64_t>(anchor * static_cast<double>(span));
    setRange(newLeft + span, span);
}

void Timeline::panBy(double fractionOfSpan)
{
    const int64_t right = rightEdge();
    // A positive fraction moves the right edge later, toward newer changes.
    setRange(right + static_cast<int64_t>(fractionOfSpan * static_cast<double>(m_span)), m_span);
}

void Timeline::showAll()
{
    if (m_history.size() == 0)
        return;
    const int64_t first = m_history.monotonicNsAt(m_history.firstOrdinal());
    // Up to now, wherever the view was: changes after a right edge left
    // behind are shown too.
    const int64_t last = std::max(m_now(), newest());
    // The span is at least 1 s, so a single record or a burst at one instant still gets a usable
    // zoom.
    const int64_t span = std::max<int64_t>(last - first, kNsPerSecond);
    // A small margin on either side, so the oldest and newest are not on the edges.
    setRange(last + span / 100, span + span / 25);
}

void Timeline::fitFirstOpen()
{
    // If the whole history fits at 1 s a pixel or finer, all of it is shown. Otherwise the span
    // reaches back to the oldest of the inputs' last changes, but never narrower than legible. For
    // example, an 800 px plot gives a legible span of 800 s; last changes 5 and 20 minutes ago
    // then give 1200 s. Link events do not count in this search.
    const int64_t now = std::max(m_now(), newest());
    int64_t span = kLeastFirstSpan;
    if (m_history.size() > 0) {
        const int64_t whole = now - m_history.monotonicNsAt(m_history.firstOrdinal());
        const auto legible = static_cast<int64_t>(kLegibleNsPerPixel * plotArea().width());
        span = whole;
        if (whole > legible) {
            // The latest stretch with the last change of every input that changed.
            int64_t earliestLast = now;
            for (int input = 0; input < kInputCount; ++input)
                if (!m_history.changesOf(input).empty())
                    earliestLast =
                        std::min(earliestLast, m_history.changesOf(input).back().monotonicNs);
            span = std::max(now - earliestLast, legible);
        }
        // 4% extra so the oldest shown change is not on the edge, and never less than
        // kLeastFirstSpan.
        span = std::max(span + span / 25, kLeastFirstSpan);
    }
    setFollow(true);
    applyRange(now, span);
}

void Timeline::historyChanged()
{
    // Records may show wherever the view is (a right edge past the newest).
    update();
    // Only a following view's range depends on the newest record, so only then can the described
    // times go stale.
    if (m_follow)
        updateDescription();
}

// ---- what is drawn ----

void Timeline::traceLane(int input, const QRect &lane, int laneIndex, const Grid &view, int width,
                         Trace &out) const
{
    Q_UNUSED(laneIndex);
    // The summaries cover exactly width columns starting at view.firstColumn; the loop below
    // indexes them from 0 to width − 1.
    const ColumnSummary *columns =
        m_columns.columns(input, view.nsPerPixel, view.firstColumn, width);
    const int yTop = lane.top() + kLaneMargin;
    const int yBase = lane.bottom() - kLaneMargin;
    // Closes one stretch at a level. Negative means unknown and is drawn only as a hatched box
    // with no baseline. Positive means on and adds a filled band with a top line. Every known
    // level, on or off, gets the baseline.
    const auto run = [&](int level, int from, int to) {
        if (to < from)
            return;
        if (level < 0) {
            out.unknown.emplace_back(QPoint(from, yTop), QPoint(to, yBase));
            return;
        }
        if (level > 0) {
            out.high.emplace_back(QPoint(from, yTop), QPoint(to, yBase));
            out.levels.emplace_back(from, yTop, to, yTop);
        }
        out.levels.emplace_back(from, yBase, to, yBase);
    };
    // The first run begins with the level the first column starts from.
    int runLevel = columns[0].first;
    int runFrom = lane.left();
    for (int c = 0; c < width; ++c) {
        const ColumnSummary &column = columns[c];
        const int x = lane.left() + c;
        // The check on top() keeps a bar from joining a bar in another lane, since each lane has
        // its own yTop.
        if (column.burst()) {
            // Neighbouring burst columns make one bar.
            if (!out.busy.empty() && out.busy.back().top() == yTop &&
                out.busy.back().right() == x - 1)
                out.busy.back().setRight(x);
            else
                out.busy.emplace_back(QPoint(x, yTop), QPoint(x, yBase));
        } else if (column.pulse()) {
            // Stored as its vertical stroke only; paintEvent adds the caps at both ends.
            out.pulses.emplace_back(x, yTop, x, yBase);
        } else if (column.first != column.last) {
            // The level changed within this column, so a vertical edge joins the two levels.
            out.levels.emplace_back(x, yTop, x, yBase);
        }
        // A burst's bar covers what lies under it: the run goes on beneath,
        // so that a stretch of bursts costs one bar and no lines.
        if (column.burst())
            continue;
        const int body =
            column.changes == 0 && column.first == column.last ? column.first : column.last;
        // A different level closes the current run one pixel before this column and starts a new
        // run here.
        if (body != runLevel) {
            run(runLevel, runFrom, x - 1);
            runLevel = body;
            runFrom = x;
        }
    }
    // The last run reaches the plot's final column.
    run(runLevel, runFrom, lane.left() + width - 1);
}

void Timeline::traceLinks(const QRect &area, const QRect &linkLane, const Grid &view,
                          Trace &out) const
{
    const TimeIndex &links = m_history.linkEvents();
    // The view's bounds in nanoseconds; link events at or after end are not drawn.
    const int64_t left = columnStart(view.firstColumn, view.nsPerPixel);
    const int64_t end = columnStart(view.firstColumn + area.width(), view.nsPerPixel);
    size_t k = firstAtOrAfter(links, 0, left);
    // Before the first link event nothing was monitored: as without a link.
    bool live =
        k > 0 && m_history.at(links[k - 1].ordinal()).linkKind() == LinkEventKind::Connected;
    const int yTop = linkLane.top() + kLaneMargin;
    const int yBase = linkLane.bottom() - kLaneMargin;
    int from = area.left();
    const auto stretch = [&](bool isLive, int to) {
        if (to < from)
            return;
        if (isLive) {
            out.high.emplace_back(QPoint(from, yTop), QPoint(to, yBase));
            out.levels.emplace_back(from, yTop, to, yTop);
        } else {
            // A stretch without a link shades the full plot height, so it dims every lane and not
            // only the link lane.
            out.shaded.emplace_back(QPoint(from, area.top()), QPoint(to, area.bottom()));
        }
        out.levels.emplace_back(from, yBase, to, yBase);
    };
    // Each link event in view gets a dashed mark across the plot. Only an event that changes live
    // or not-live closes a stretch and draws a vertical edge in the link lane.
    for (; k < links.size() && links[k].monotonicNs < end; ++k) {
        const HistoryRecord &record = m_history.at(links[k].ordinal());
        const int x = area.left() + static_cast<int>(columnOf(record.monotonicNs, view.nsPerPixel) -
                                                     view.firstColumn);
        out.marks.emplace_back(x, area.top(), x, area.bottom());
        const bool nowLive = record.linkKind() == LinkEventKind::Connected;
        if (nowLive != live) {
            stretch(live, x - 1);
            out.levels.emplace_back(x, yTop, x, yBase);
            from = x;
            live = nowLive;
        }
    }
    stretch(live, area.right());
}

Timeline::Trace Timeline::trace(const QRect &area) const
{
    Trace out;
    if (area.width() <= 0)
        return out;
    const Grid view = grid(area.width());
    const int height = laneHeight();
    // The link lane is always row 0; input lanes follow at rows lane + 1, which matches laneOf and
    // laneRect.
    traceLinks(area, QRect(area.left(), area.top(), area.width(), height), view, out);
    for (size_t lane = 0; lane < m_lanes.size(); ++lane) {
        const QRect rect(area.left(), area.top() + static_cast<int>(lane + 1) * height,
                         area.width(), height);
        if (rect.intersects(area))
            traceLane(m_lanes[lane], rect, static_cast<int>(lane + 1), view, area.width(), out);
    }
    return out;
}

int64_t Timeline::wallMsOf(int64_t monotonicNs) const
{
    // Wall time from the newest record's pair of clocks.
    if (m_history.size() == 0)
        return QDateTime::currentMSecsSinceEpoch() + (monotonicNs - m_now()) / kNsPerMs;
    const HistoryRecord &last = m_history.at(m_history.endOrdinal() - 1);
    return last.wallMs + (monotonicNs - last.monotonicNs) / kNsPerMs;
}

QString Timeline::clockText(int64_t monotonicNs) const
{
    return QDateTime::fromMSecsSinceEpoch(wallMsOf(monotonicNs))
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

void Timeline::paintAxis(QPainter &painter, const QRect &area, const Grid &view)
{
    // Ticks are computed in wall milliseconds starting from the first column, and axis.xOf places
    // each one back in pixels.
    const int64_t leftMs = wallMsOf(columnStart(view.firstColumn, view.nsPerPixel));
    const double msPerPixel = view.nsPerPixel / kNsPerMs;
    const TimeAxis axis(leftMs, msPerPixel, kLeastTickSpacing);
    const QString format = axis.labelFormat();
    std::vector<QLine> ticks;
    painter.setPen(palette().color(QPalette::WindowText));
    for (const int64_t tick :
         axis.ticksUntil(leftMs + static_cast<int64_t>(msPerPixel * area.width()))) {
        const int x = area.left() + axis.xOf(tick);
        ticks.emplace_back(x, axisHeight() - 5, x, axisHeight() - 1);
        // Labels start 3 px to the right of their tick and are formatted by QDateTime, which gives
        // local time.
        painter.drawText(x + 3, axisHeight() - 6,
                         QDateTime::fromMSecsSinceEpoch(tick).toString(format));
    }
    painter.drawLines(ticks.data(), static_cast<int>(ticks.size()));
}

QString Timeline::laneName(int lane) const
{
    if (lane == 0)
        return QStringLiteral("Link");
    const int input = inputOfLane(lane);
    // Input numbers are shown from 1, so input 2 is labelled "3", followed by its name for the
    // current port when one is set.
    QString label = QString::number(input + 1);
    if (m_names != nullptr && !m_names->name(m_history.currentPort(), input).isEmpty())
        label += " " + m_names->name(m_history.currentPort(), input);
    return label;
}

void Timeline::paintCursors(QPainter &painter, const QRect &area)
{
    const TimelineColours colours = TimelineColours::of(palette());
    const auto visible = [&](int x) { return x >= area.left() && x <= area.right(); };
    // The selection is drawn only while its ordinal is still within the history's held range.
    if (m_selected && *m_selected >= m_history.firstOrdinal() &&
        *m_selected < m_history.endOrdinal()) {
        const int x = xOf(m_history.monotonicNsAt(*m_selected));
        if (visible(x)) {
            painter.setPen(QPen(colours.selection, 2));
            painter.drawLine(x, area.top(), x, area.bottom());
            painter.setBrush(colours.selection);
            painter.setPen(Qt::NoPen);
            // A small triangle above the plot points down at the selected change.
            const QPoint tip[] = {
                {x - 5, area.top() - 7}, {x + 5, area.top() - 7}, {x, area.top()}};
            painter.drawPolygon(tip, 3);
            painter.setBrush(Qt::NoBrush);
        }
    }
    // Each cursor is a dashed line with its letter in a box in the axis strip; a cursor outside
    // the plot is not drawn.
    const auto cursor = [&](const std::optional<int64_t> &time, const QColor &colour,
                            const QString &name) {
        if (!time)
            return;
        const int x = xOf(*time);
        if (!visible(x))
            return;
        painter.setPen(QPen(colour, 1, Qt::DashLine));
        painter.drawLine(x, area.top(), x, area.bottom());
        const QRect box(x - fontMetrics().horizontalAdvance(name) / 2 - 3, 1,
                        fontMetrics().horizontalAdvance(name) + 6, axisHeight() - 8);
        painter.fillRect(box, colour);
        painter.setPen(colours.background);
        painter.drawText(box, Qt::AlignCenter, name);
    };
    if (m_cursorA && m_cursorB) {
        // Each end is clamped to the plot, so a cursor scrolled out of view still tints up to the
        // edge.
        const int a = std::clamp(xOf(*m_cursorA), area.left(), area.right());
        const int b = std::clamp(xOf(*m_cursorB), area.left(), area.right());
        QColor tint = colours.cursorA;
        tint.setAlpha(30);
        painter.fillRect(
            QRect(QPoint(std::min(a, b), area.top()), QPoint(std::max(a, b), area.bottom())), tint);
    }
    cursor(m_cursorA, colours.cursorA, QStringLiteral("A"));
    cursor(m_cursorB, colours.cursorB, QStringLiteral("B"));
    if (m_cursorA && m_cursorB) {
        // The time between them, in a box near the top, readable on any scheme.
        const QString text = durationText(*m_cursorB - *m_cursorA);
        const int middle = (std::clamp(xOf(*m_cursorA), area.left(), area.right()) +
                            std::clamp(xOf(*m_cursorB), area.left(), area.right())) /
                           2;
        const int textWidth = fontMetrics().horizontalAdvance(text) + 10;
        QRect box(middle - textWidth / 2, area.top() + 2, textWidth, fontMetrics().height() + 4);
        // The duration box is kept inside the plot; std::max keeps the clamp range valid when the
        // box is wider than the plot.
        box.moveLeft(
            std::clamp(box.left(), area.left(), std::max(area.left(), area.right() - textWidth)));
        painter.fillRect(box, palette().color(QPalette::ToolTipBase));
        painter.setPen(palette().color(QPalette::ToolTipText));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.drawText(box, Qt::AlignCenter, text);
    }
}

void Timeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette palette = this->palette();
    const TimelineColours colours = TimelineColours::of(palette);
    painter.fillRect(rect(), palette.color(QPalette::Window));
    const QRect area = plotArea();
    painter.fillRect(area, colours.background);

    const Grid view = grid(area.width());
    // Layers are drawn back to front: bands, hatching, no-link shading, separators, level lines,
    // pulses, bursts, link marks, cursors, then the focus frame. Each later layer covers the
    // earlier ones.
    paintAxis(painter, area, view);

    // Lane labels and separators; the keyboard's lane stands out while focused.
    std::vector<QLine> separators;
    QFont labelFont = font();
    // When lanes are shorter than the font, labels use a pixel size of lane height − 2, but at
    // least 8.
    if (laneHeight() < fontMetrics().height())
        labelFont.setPixelSize(std::max(8, laneHeight() - 2));
    painter.setFont(labelFont);
    const QFontMetrics labelMetrics(labelFont);
    for (int lane = 0; lane < laneCount(); ++lane) {
        const QRect row = laneRect(lane);
        const QRect label(0, row.top(), labelWidth(), row.height());
        if (lane == m_currentLane && hasFocus()) {
            painter.fillRect(label, palette.color(QPalette::Highlight));
            painter.setPen(palette.color(QPalette::HighlightedText));
        } else {
            painter.setPen(palette.color(QPalette::WindowText));
        }
        painter.drawText(label.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         labelMetrics.elidedText(laneName(lane), Qt::ElideRight, labelWidth() - 8));
        separators.emplace_back(0, row.bottom(), width(), row.bottom());
    }
    painter.setFont(font());

    const Trace lines = trace(area);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.high);
    painter.drawRects(lines.high.data(), static_cast<int>(lines.high.size()));
    painter.setBrush(QBrush(colours.unknown, Qt::BDiagPattern));
    painter.drawRects(lines.unknown.data(), static_cast<int>(lines.unknown.size()));
    painter.setBrush(colours.noLink);
    painter.drawRects(lines.shaded.data(), static_cast<int>(lines.shaded.size()));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.color(QPalette::Mid), 1));
    painter.drawLines(separators.data(), static_cast<int>(separators.size()));
    painter.setPen(QPen(colours.trace, 1));
    painter.drawLines(lines.levels.data(), static_cast<int>(lines.levels.size()));
    // A pulse: an I, its caps at the band's top and the baseline.
    std::vector<QLine> pulses;
    pulses.reserve(lines.pulses.size() * 3);
    for (const QLine &pulse : lines.pulses) {
        pulses.push_back(pulse);
        pulses.emplace_back(pulse.x1() - 2, pulse.y1(), pulse.x1() + 2, pulse.y1());
        pulses.emplace_back(pulse.x1() - 2, pulse.y2(), pulse.x1() + 2, pulse.y2());
    }
    painter.setPen(QPen(colours.trace, 1));
    painter.drawLines(pulses.data(), static_cast<int>(pulses.size()));
    // A burst: a solid bar, three pixels at the least.
    std::vector<QRect> bars(lines.busy);
    // Short bars are widened to 3 px around their column: a 1 px bar grows by one pixel each side,
    // and a 2 px bar grows one pixel to the left.
    for (QRect &bar : bars)
        if (bar.width() < 3)
            bar.adjust(-1, 0, 3 - bar.width() - 1, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.burst);
    painter.drawRects(bars.data(), static_cast<int>(bars.size()));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.linkMark, 1, Qt::DashLine));
    painter.drawLines(lines.marks.data(), static_cast<int>(lines.marks.size()));

    paintCursors(painter, area);

    if (hasFocus()) {
        painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

// ---- pointing and measuring ----

std::optional<uint64_t> Timeline::nearestChange(int lane, int x) const
{
    if (lane < 0 || lane >= laneCount())
        return std::nullopt;
    // Lane 0 searches link events, other lanes their input's changes; a lane out of range or an
    // empty index gives nullopt.
    const TimeIndex &index =
        lane == 0 ? m_history.linkEvents() : m_history.changesOf(inputOfLane(lane));
    if (index.empty())
        return std::nullopt;
    const int64_t time = timeAt(x);
    const size_t after = firstAtOrAfter(index, 0, time);
    if (after == 0)
        return index.front().ordinal();
    if (after == index.size())
        return index.back().ordinal();
    // Ties go to the earlier change: with changes at 10 and 20 and a time of 15, the change at 10
    // is chosen.
    const bool before = time - index[after - 1].monotonicNs <= index[after].monotonicNs - time;
    return index[before ? after - 1 : after].ordinal();
}

void Timeline::select(uint64_t ordinal)
{
    // An ordinal outside the held range is ignored, leaving the selection as it was.
    if (ordinal < m_history.firstOrdinal() || ordinal >= m_history.endOrdinal())
        return;
    m_selected = ordinal;
    const HistoryRecord &record = m_history.at(ordinal);
    const int lane = record.isLink() ? 0 : laneOf(record.input);
    if (lane >= 0)
        m_currentLane = lane;
    setFollow(false);
    const int64_t right = rightEdge();
    // The view moves only when the change is outside it, and then centres on it.
    if (record.monotonicNs < right - m_span || record.monotonicNs > right)
        centreOn(record.monotonicNs);
    updateDescription();
    update();
}

void Timeline::moveSelection(int direction)
{
    // Moves from the selected change's time, or from the middle of the view when nothing valid is
    // selected.
    const TimeIndex &index = m_currentLane == 0 ? m_history.linkEvents()
                                                : m_history.changesOf(inputOfLane(m_currentLane));
    if (index.empty())
        return;
    const bool held = m_selected && *m_selected >= m_history.firstOrdinal() &&
                      *m_selected < m_history.endOrdinal();
    const int64_t from = held ? m_history.monotonicNsAt(*m_selected) : rightEdge() - m_span / 2;
    size_t position = firstAtOrAfter(index, 0, from);
    // The selected change itself, when it is in this lane.
    size_t self = position;
    // Several changes may share one timestamp, so self steps over them until it reaches the
    // selected ordinal.
    while (held && self < index.size() && index[self].monotonicNs == from &&
           index[self].ordinal() != *m_selected)
        ++self;
    const bool inLane = held && self < index.size() && index[self].ordinal() == *m_selected;
    size_t target = 0;
    if (direction > 0) {
        // When the selection is not in this lane, forward takes the first change at or after from,
        // and backward the change before it. Stepping past either end does nothing.
        target = inLane ? self + 1 : position;
        if (target >= index.size())
            return;
    } else {
        const size_t before = inLane ? self : position;
        if (before == 0)
            return;
        target = before - 1;
    }
    select(index[target].ordinal());
    emit changeClicked(index[target].ordinal());
}

int64_t Timeline::snapped(int x, int y) const
{
    const int lane = laneAt(y);
    const std::optional<uint64_t> nearest = nearestChange(lane, x);
    if (nearest) {
        const int64_t time = m_history.monotonicNsAt(*nearest);
        // Snaps to the nearest change in the lane under y only if it is within kSnapPixels on
        // screen; otherwise the raw time under x is used.
        if (std::abs(xOf(time) - x) <= kSnapPixels)
            return time;
    }
    return timeAt(x);
}

void Timeline::setCursorA(int64_t monotonicNs)
{
    m_cursorA = monotonicNs;
    cursorsChanged();
}

void Timeline::setCursorB(int64_t monotonicNs)
{
    m_cursorB = monotonicNs;
    cursorsChanged();
}

void Timeline::clearCursors()
{
    m_cursorA.reset();
    m_cursorB.reset();
    cursorsChanged();
}

void Timeline::cursorsChanged()
{
    updateDescription();
    update();
    // Listeners receive the full text, which is empty unless both cursors are set.
    emit measurementChanged(measurement());
}

QString Timeline::durationText(int64_t ns)
{
    // A minus sign character, not a hyphen, precedes negative differences.
    const QString sign = ns < 0 ? QStringLiteral("−") : QString();
    const int64_t magnitude = ns < 0 ? -ns : ns;
    if (magnitude < kNsPerSecond)
        return sign +
               QStringLiteral("%1 ms").arg(static_cast<double>(magnitude) / kNsPerMs, 0, 'f', 3);
    // From one second up, rounded to whole ms: 61,500,000,000 ns gives "1 min 1.500 s", and
    // 3,725,000 ms gives "1 h 2 min 5.000 s".
    const int64_t ms = (magnitude + kNsPerMs / 2) / kNsPerMs;
    const QString seconds =
        QStringLiteral("%1.%2 s").arg(ms / 1000 % 60).arg(ms % 1000, 3, 10, QLatin1Char('0'));
    if (ms < 60'000)
        return sign +
               QStringLiteral("%1.%2 s").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
    if (ms < 3'600'000)
        return sign + QStringLiteral("%1 min %2").arg(ms / 60'000).arg(seconds);
    return sign +
           QStringLiteral("%1 h %2 min %3").arg(ms / 3'600'000).arg(ms / 60'000 % 60).arg(seconds);
}

QString Timeline::measurement() const
{
    if (!m_cursorA || !m_cursorB)
        return {};
    return QStringLiteral("B − A = %1 (A at %2, B at %3)")
        .arg(durationText(*m_cursorB - *m_cursorA), clockText(*m_cursorA), clockText(*m_cursorB));
}

QString Timeline::describeAt(const QPoint &point) const
{
    const QRect area = plotArea();
    const int lane = laneAt(point.y());
    if (lane < 0 || point.x() < area.left() || point.x() > area.right())
        return {};
    const int64_t time = timeAt(point.x());
    const int64_t now = std::max(m_now(), newest());
    const TimeIndex &links = m_history.linkEvents();
    // Searching from time + 1 makes an event exactly at time count as already past. k is the first
    // link event after the pointer.
    const size_t k = firstAtOrAfter(links, 0, time + 1);
    const auto lasted = [&](int64_t from, std::optional<int64_t> to, bool known) {
        const QString since =
            known ? clockText(from) : QStringLiteral("before the oldest record held");
        if (!to)
            return QStringLiteral("since %1, %2 so far").arg(since, durationText(now - from));
        return QStringLiteral("from %1 for %2").arg(since, durationText(*to - from));
    };
    if (lane == 0) {
        const bool live =
            k > 0 && m_history.at(links[k - 1].ordinal()).linkKind() == LinkEventKind::Connected;
        // With no earlier link event, the start is the oldest record held, and the text says it
        // began before that record.
        const int64_t from =
            k > 0
                ? links[k - 1].monotonicNs
                : (m_history.size() > 0 ? m_history.monotonicNsAt(m_history.firstOrdinal()) : time);
        std::optional<int64_t> to;
        if (k < links.size())
            to = links[k].monotonicNs;
        QString state = live ? QStringLiteral("live") : QStringLiteral("no link");
        if (k > 0 && !live)
            state = QStringLiteral("link %1").arg(
                QLatin1String(linkEventName(m_history.at(links[k - 1].ordinal()).linkKind())));
        return QStringLiteral("Link: %1 %2").arg(state, lasted(from, to, k > 0));
    }

    const int input = inputOfLane(lane);
    QString title = QStringLiteral("Input %1").arg(input + 1);
    if (m_names != nullptr && !m_names->name(m_history.currentPort(), input).isEmpty())
        title += QStringLiteral(" “%1”").arg(m_names->name(m_history.currentPort(), input));
    const Grid view = grid(area.width());
    const int64_t column = view.firstColumn + (point.x() - area.left());
    const ColumnSummary summary =
        summariseColumns(m_history, input, view.nsPerPixel, column, 1).front();
    const TimeIndex &changes = m_history.changesOf(input);
    // A pixel holding a burst or a pulse reports how many changes fall in its column, and the span
    // between the first and the last.
    if (summary.burst() || summary.pulse()) {
        const int64_t from = columnStart(column, view.nsPerPixel);
        const size_t first = firstAtOrAfter(changes, 0, from);
        const size_t last =
            firstAtOrAfter(changes, first, columnStart(column + 1, view.nsPerPixel));
        return QStringLiteral("%1: %2 changes within this pixel, from %3 to %4 (%5); zoom in to "
                              "tell them apart")
            .arg(title)
            .arg(last - first)
            .arg(clockText(changes[first].monotonicNs), clockText(changes[last - 1].monotonicNs),
                 durationText(changes[last - 1].monotonicNs - changes[first].monotonicNs));
    }
    const size_t i = firstAtOrAfter(changes, 0, time + 1);
    const int level = levelBefore(m_history, input, time + 1);
    // The state began at the later of the last change and the last link event.
    const bool byLink = k > 0 && (i == 0 || links[k - 1].ordinal() > changes[i - 1].ordinal());
    const bool known = byLink || i > 0;
    const int64_t from =
        byLink  ? links[k - 1].monotonicNs
        : i > 0 ? changes[i - 1].monotonicNs
                : (m_history.size() > 0 ? m_history.monotonicNsAt(m_history.firstOrdinal()) : time);
    // It lasted until the next change to another level, or the next link event.
    std::optional<int64_t> to;
    // Only the next 64 changes are searched for one to a different level; beyond that the state
    // reads as lasting so far.
    for (size_t next = i; next < changes.size() && next < i + 64; ++next)
        if (changes[next].on() != level) {
            to = changes[next].monotonicNs;
            break;
        }
    // A link event ends the state only when the level is known; an unknown level is not ended by a
    // link event.
    if (k < links.size() && (!to || links[k].monotonicNs < *to) && level >= 0)
        to = links[k].monotonicNs;
    const QString state = level > 0    ? QStringLiteral("on")
                          : level == 0 ? QStringLiteral("off")
                          : byLink     ? QStringLiteral("unknown (no live link)")
                                       : QStringLiteral("unknown (not read yet)");
    return QStringLiteral("%1: %2 %3").arg(title, state, lasted(from, to, known));
}

void Timeline::updateDescription()
{
    const int64_t right = rightEdge();
    const int64_t left = right - m_span;
    QString description =
        QStringLiteral("Logic traces of the link and %1 inputs, a filled band while on, over %2")
            .arg(m_lanes.size())
            .arg(durationText(m_span));
    if (m_history.size() > 0)
        description += QStringLiteral(" from %1 to %2").arg(clockText(left), clockText(right));
    description +=
        m_follow ? QStringLiteral(", following the newest change.") : QStringLiteral(".");
    if (m_selected && *m_selected >= m_history.firstOrdinal() &&
        *m_selected < m_history.endOrdinal())
        description +=
            QStringLiteral(" Selected: %1 at %2.")
                .arg(laneName(m_currentLane), clockText(m_history.monotonicNsAt(*m_selected)));
    if (!measurement().isEmpty())
        description += QStringLiteral(" ") + measurement() + QStringLiteral(".");
    description += QStringLiteral(" The change list below holds the same events as rows.");
    // The description is rebuilt on each change to range, selection, lane or cursors, and is
    // exposed to accessibility tools.
    setAccessibleDescription(description);
}

// ---- input ----

bool Timeline::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString text = describeAt(help->pos());
        // Outside the plot describeAt returns nothing, and any tooltip already showing is hidden.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void Timeline::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // Horizontal scrolling, or vertical scrolling with Shift, pans instead of zooming. One notch
    // of +120 moves the view 10% of the span earlier.
    if (delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier)) {
        const int steps = delta.x() != 0 ? delta.x() : delta.y();
        panBy(-kPanStep * steps / 120.0);
    } else if (delta.y() != 0) {
        // One notch up (+120) zooms in by 1.25, anchored at the pointer's x.
        zoomBy(std::pow(kZoomStep, delta.y() / 120.0), static_cast<int>(event->position().x()));
    }
    event->accept();
}

void Timeline::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressAt = event->position().toPoint();
    m_moved = false;
    if (event->modifiers() & Qt::ShiftModifier) {
        // A drag with Shift measures from where it began.
        m_drag = Drag::Measure;
        // Both cursors start at the snapped press point, and moving the mouse drags B.
        m_cursorA = snapped(m_pressAt.x(), m_pressAt.y());
        m_cursorB = m_cursorA;
        cursorsChanged();
        return;
    }
    m_drag = Drag::Pan;
    // The pan works from the right edge at the press, so each move sets an absolute offset rather
    // than adding to the last one.
    m_dragRight = rightEdge();
}

void Timeline::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (m_drag == Drag::Measure) {
        m_cursorB = snapped(at.x(), at.y());
        m_moved = true;
        cursorsChanged();
        return;
    }
    if (m_drag != Drag::Pan)
        return;
    const int dx = at.x() - m_pressAt.x();
    // Moves smaller than kDragThreshold are ignored until the first real move, so a slightly shaky
    // click still selects.
    if (!m_moved && std::abs(dx) < kDragThreshold)
        return;
    if (!m_moved)
        setCursor(Qt::ClosedHandCursor);
    m_moved = true;
    const double nsPerPixel = static_cast<double>(m_span) / plotArea().width();
    // Dragging right shows earlier times: a 100 px drag at 1 ms a pixel moves the right edge 100
    // ms earlier.
    setRange(m_dragRight - static_cast<int64_t>(dx * nsPerPixel), m_span);
}

void Timeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Drag drag = m_drag;
    m_drag = Drag::None;
    unsetCursor();
    // Only a pan press that never moved counts as a click; a measuring drag leaves its cursors in
    // place.
    if (drag != Drag::Pan || m_moved)
        return;
    // A click: the nearest change of the lane under it.
    const QPoint at = event->position().toPoint();
    const int lane = laneAt(at.y());
    if (lane < 0 || at.x() < plotArea().left())
        return;
    // The lane under the click becomes the keyboard lane even when it has no change to select.
    m_currentLane = lane;
    if (const std::optional<uint64_t> nearest = nearestChange(lane, at.x())) {
        select(*nearest);
        emit changeClicked(*nearest);
    }
    update();
}

void Timeline::keyPressEvent(QKeyEvent *event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Cursors placed by key go to the selected change, or to the middle of the view when nothing
    // valid is selected.
    const auto here = [this] {
        if (m_selected && *m_selected >= m_history.firstOrdinal() &&
            *m_selected < m_history.endOrdinal())
            return m_history.monotonicNsAt(*m_selected);
        return rightEdge() - m_span / 2;
    };
    switch (event->key()) {
    case Qt::Key_Left:
        if (control)
            moveSelection(-1);
        else
            panBy(-kPanStep);
        break;
    case Qt::Key_Right:
        if (control)
            moveSelection(1);
        else
            panBy(kPanStep);
        break;
    case Qt::Key_Up:
        m_currentLane = std::max(0, m_currentLane - 1);
        updateDescription();
        update();
        break;
    case Qt::Key_Down:
        m_currentLane = std::min(laneCount() - 1, m_currentLane + 1);
        updateDescription();
        update();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kZoomStep);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / kZoomStep);
        break;
    case Qt::Key_Home:
        showAll();
        break;
    case Qt::Key_End:
        setFollow(true);
        break;
    case Qt::Key_A:
        setCursorA(here());
        break;
    case Qt::Key_B:
        setCursorB(here());
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        clearCursors();
        break;
    case Qt::Key_F:
        setFitLanes(!m_fitLanes);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void Timeline::changeEvent(QEvent *event)
{
    // Lane heights, the axis height and the label width all follow the font, so a font change
    // rebuilds the layout.
    if (event->type() == QEvent::FontChange)
        layoutChanged();
    QWidget::changeEvent(event);
}

void Timeline::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Geometry is derived from width() and height() on each paint, so repainting is enough after a
    // resize.
    update();
}

} // namespace kv17
