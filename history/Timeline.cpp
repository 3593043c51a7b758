#include "Timeline.h"

#include "TimeText.h"

#include <BootClock.h>

#include <InputNames.h>

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kv17 {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// The closest zoom: ten microseconds a pixel.
constexpr double kLeastNsPerPixel = 10'000;
constexpr int64_t kLongestSpan = 400LL * 24 * 3600 * 1'000'000'000; // a bit over a year
constexpr double kZoomStep = 1.25;
constexpr double kPanStep = 0.1;
constexpr int kLaneMargin = 3;
constexpr int kLeastTickSpacing = 90;

int64_t bootNowNs()
{
    return nanosecondsOf(BootClock::now());
}

// The first position from `from` whose entry is at or after time: a few
// steps forward first (the next pixel column is usually near), then a
// search over a range that doubles.
size_t firstAtOrAfter(const TimeIndex &index, size_t from, int64_t time)
{
    const size_t size = index.size();
    size_t low = from;
    size_t step = 1;
    size_t high = from;
    while (high < size && index[high].monotonicNs < time) {
        low = high + 1;
        high += step;
        step *= 2;
    }
    high = std::min(high, size);
    // The first at or after time lies in [low, high].
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (index[middle].monotonicNs < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace

Timeline::Timeline(const ChangeHistory &history, const InputNames *names, QWidget *parent)
    : QWidget(parent), m_history(history), m_names(names), m_now(bootNowNs)
{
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
    m_lanes.clear();
    for (int input = 0; input < kInputCount; ++input)
        if ((m_shown >> input & 1u) != 0)
            m_lanes.push_back(input);
    setMinimumHeight(axisHeight() + laneHeight() * static_cast<int>(m_lanes.size()) + 1);
    updateGeometry();
    updateDescription();
    update();
}

void Timeline::setShownInputs(uint32_t inputs)
{
    inputs &= (1u << kInputCount) - 1;
    if (inputs == m_shown)
        return;
    m_shown = inputs;
    layoutChanged();
}

int Timeline::laneOf(int input) const
{
    const auto found = std::find(m_lanes.begin(), m_lanes.end(), input);
    return found == m_lanes.end() ? -1 : static_cast<int>(found - m_lanes.begin());
}

int Timeline::laneHeight() const
{
    return std::max(fontMetrics().height() + 6, 18);
}

int Timeline::axisHeight() const
{
    return fontMetrics().height() + 8;
}

int Timeline::labelWidth() const
{
    return fontMetrics().horizontalAdvance(QStringLiteral("30 Mmmmmmmmmmmmm")) + 8;
}

QRect Timeline::plotArea() const
{
    const int left = labelWidth();
    return QRect(left, axisHeight(), std::max(1, width() - left),
                 laneHeight() * static_cast<int>(m_lanes.size()));
}

QRect Timeline::laneRect(int lane) const
{
    const QRect area = plotArea();
    return QRect(area.left(), area.top() + lane * laneHeight(), area.width(), laneHeight());
}

QSize Timeline::sizeHint() const
{
    return QSize(900, minimumHeight());
}

QSize Timeline::minimumSizeHint() const
{
    return QSize(labelWidth() + 200, minimumHeight());
}

int64_t Timeline::newest() const
{
    if (m_history.size() == 0)
        return m_now();
    return m_history.at(m_history.endOrdinal() - 1).monotonicNs;
}

int64_t Timeline::rightEdge() const
{
    if (m_follow)
        return std::max(m_now(), newest());
    return m_right;
}

void Timeline::setFollow(bool follow)
{
    if (follow == m_follow)
        return;
    if (!follow)
        m_right = rightEdge();
    m_follow = follow;
    updateDescription();
    update();
    emit followChanged(follow);
}

void Timeline::setRange(int64_t rightEdge, int64_t span)
{
    setFollow(false);
    applyRange(rightEdge, span);
}

void Timeline::applyRange(int64_t rightEdge, int64_t span)
{
    const double width = std::max(1, plotArea().width());
    m_span =
        std::clamp<int64_t>(span, static_cast<int64_t>(kLeastNsPerPixel * width), kLongestSpan);
    m_right = rightEdge;
    updateDescription();
    update();
}

void Timeline::centreOn(int64_t monotonicNs)
{
    setFollow(false);
    setRange(monotonicNs + m_span / 2, m_span);
}

void Timeline::zoomBy(double factor, int x)
{
    const QRect area = plotArea();
    const int64_t right = rightEdge();
    const double anchor =
        x < 0 ? 0.5 : std::clamp(static_cast<double>(x - area.left()) / area.width(), 0.0, 1.0);
    const int64_t left = right - m_span;
    const int64_t anchorTime = left + static_cast<int64_t>(anchor * static_cast<double>(m_span));
    const int64_t span = static_cast<int64_t>(static_cast<double>(m_span) / factor);
    if (m_follow && x < 0) {
        // Zooming by the keys while following keeps the newest at the right edge.
        applyRange(right, span);
        return;
    }
    const int64_t newLeft = anchorTime - static_cast<int64_t>(anchor * static_cast<double>(span));
    setFollow(false);
    setRange(newLeft + span, span);
}

void Timeline::panBy(double fractionOfSpan)
{
    const int64_t right = rightEdge();
    setFollow(false);
    setRange(right + static_cast<int64_t>(fractionOfSpan * static_cast<double>(m_span)), m_span);
}

void Timeline::showAll()
{
    if (m_history.size() == 0)
        return;
    const int64_t first = m_history.at(m_history.firstOrdinal()).monotonicNs;
    const int64_t last = rightEdge();
    const int64_t span = std::max<int64_t>(last - first, 1'000'000'000);
    // A small margin on the left, so the oldest change is not on the edge.
    setRange(last, span + span / 50);
}

void Timeline::fitWhileFollowing()
{
    constexpr int64_t kLeast = 10'000'000'000;
    constexpr int64_t kMost = 60'000'000'000;
    int64_t span = kLeast;
    if (m_history.size() > 0) {
        const int64_t held = rightEdge() - m_history.at(m_history.firstOrdinal()).monotonicNs;
        span = std::clamp(held + held / 10, kLeast, kMost);
    }
    setFollow(true);
    applyRange(rightEdge(), span);
}

void Timeline::historyChanged()
{
    if (m_follow)
        update();
}

void Timeline::traceLane(int input, const QRect &lane, int64_t left, double nsPerPixel, int width,
                         Trace &out) const
{
    const TimeIndex &changes = m_history.changesOf(input);
    const TimeIndex &links = m_history.linkEvents();
    const int yHigh = lane.top() + kLaneMargin;
    const int yLow = lane.bottom() - kLaneMargin;
    const int yMiddle = (yHigh + yLow) / 2;
    const auto yOf = [&](int level) { return level < 0 ? yMiddle : level > 0 ? yHigh : yLow; };
    const auto stretch = [&](int level, int from, int to) {
        if (to < from)
            return;
        if (level < 0)
            out.unknown.emplace_back(from, yMiddle, to, yMiddle);
        else
            out.levels.emplace_back(from, yOf(level), to, yOf(level));
    };
    // Neighbouring busy columns make one bar.
    const auto busy = [&](int x) {
        if (!out.busy.empty() && out.busy.back().top() == yHigh && out.busy.back().right() == x - 1)
            out.busy.back().setRight(x);
        else
            out.busy.emplace_back(QPoint(x, yHigh), QPoint(x, yLow));
    };

    size_t i = firstAtOrAfter(changes, 0, left);
    size_t k = firstAtOrAfter(links, 0, left);
    // The level at the left edge: the last change before it, unless a link
    // event came after that change (every input is unknown after one).
    int level = -1;
    if (i > 0 && (k == 0 || changes[i - 1].ordinal() > links[k - 1].ordinal()))
        level = changes[i - 1].on();

    const int64_t end = left + static_cast<int64_t>(nsPerPixel * width);
    int x = lane.left();
    while (true) {
        const int64_t changeTime = i < changes.size() ? changes[i].monotonicNs : INT64_MAX;
        const int64_t linkTime = k < links.size() ? links[k].monotonicNs : INT64_MAX;
        const int64_t time = std::min(changeTime, linkTime);
        if (time >= end)
            break;
        const int column = std::clamp(
            static_cast<int>(static_cast<double>(time - left) / nsPerPixel), 0, width - 1);
        const int64_t columnEnd = left + static_cast<int64_t>(std::ceil((column + 1) * nsPerPixel));
        // Everything in this pixel column at once.
        size_t j = firstAtOrAfter(changes, i, columnEnd);
        size_t m = k;
        while (m < links.size() && links[m].monotonicNs < columnEnd)
            ++m;
        if (j == i && m == k) {
            // Rounding put the event past the column's end: take it alone.
            if (changeTime == time)
                ++j;
            else
                ++m;
        }
        const int cx = lane.left() + column;
        stretch(level, x, cx);

        int next = level;
        const bool changed = j > i;
        const bool linked = m > k;
        if (linked && (!changed || links[m - 1].ordinal() > changes[j - 1].ordinal()))
            next = -1;
        else if (changed)
            next = changes[j - 1].on();

        if (j - i > 1)
            busy(cx);
        else if (next != level)
            out.levels.emplace_back(cx, yOf(level), cx, yOf(next));
        level = next;
        x = cx;
        i = j;
        k = m;
    }
    stretch(level, x, lane.left() + width - 1);
}

void Timeline::traceLinks(const QRect &area, int64_t left, double nsPerPixel, Trace &out) const
{
    const TimeIndex &links = m_history.linkEvents();
    const int64_t end = left + static_cast<int64_t>(nsPerPixel * area.width());
    size_t k = firstAtOrAfter(links, 0, left);
    bool live = true;
    if (k > 0)
        live = m_history.at(links[k - 1].ordinal()).linkKind() == LinkEventKind::Connected;
    else if (!links.empty())
        live = m_history.at(links[0].ordinal()).linkKind() != LinkEventKind::Connected;
    int shadeFrom = area.left();
    for (; k < links.size(); ++k) {
        const HistoryRecord &record = m_history.at(links[k].ordinal());
        if (record.monotonicNs >= end)
            break;
        const int x = area.left() +
                      static_cast<int>(static_cast<double>(record.monotonicNs - left) / nsPerPixel);
        out.marks.emplace_back(x, area.top(), x, area.bottom());
        const bool nowLive = record.linkKind() == LinkEventKind::Connected;
        if (live && !nowLive)
            shadeFrom = x;
        else if (!live && nowLive)
            out.shaded.emplace_back(shadeFrom, area.top(), std::max(1, x - shadeFrom),
                                    area.height());
        live = nowLive;
    }
    if (!live)
        out.shaded.emplace_back(shadeFrom, area.top(), std::max(1, area.right() - shadeFrom + 1),
                                area.height());
}

Timeline::Trace Timeline::trace(const QRect &area) const
{
    Trace out;
    if (area.width() <= 0)
        return out;
    const int64_t right = rightEdge();
    const int64_t left = right - m_span;
    const double nsPerPixel = static_cast<double>(m_span) / area.width();
    traceLinks(area, left, nsPerPixel, out);
    for (size_t lane = 0; lane < m_lanes.size(); ++lane) {
        const QRect rect(area.left(), area.top() + static_cast<int>(lane) * laneHeight(),
                         area.width(), laneHeight());
        if (rect.intersects(area))
            traceLane(m_lanes[lane], rect, left, nsPerPixel, area.width(), out);
    }
    return out;
}

void Timeline::paintAxis(QPainter &painter, const QRect &area, int64_t left, double nsPerPixel)
{
    // Wall time for the axis, from the newest record's pair of clocks.
    int64_t referenceNs = m_now();
    int64_t referenceMs = QDateTime::currentMSecsSinceEpoch();
    if (m_history.size() > 0) {
        const HistoryRecord &last = m_history.at(m_history.endOrdinal() - 1);
        referenceNs = last.monotonicNs;
        referenceMs = last.wallMs;
    }
    const double msPerPixel = nsPerPixel / kNsPerMs;
    static constexpr int64_t kSteps[] = {
        1,      2,      5,       10,      20,      50,       100,      200,      500,
        1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,   300000,
        600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000};
    int64_t step = 86400000;
    for (const int64_t candidate : kSteps)
        if (static_cast<double>(candidate) / msPerPixel >= kLeastTickSpacing) {
            step = candidate;
            break;
        }
    const QString format = step < 1000       ? QStringLiteral("HH:mm:ss.zzz")
                           : step < 60000    ? QStringLiteral("HH:mm:ss")
                           : step < 86400000 ? QStringLiteral("HH:mm")
                                             : QStringLiteral("yyyy-MM-dd");
    const int64_t leftMs = referenceMs + (left - referenceNs) / kNsPerMs;
    // Ticks at whole local steps, by the zone's offset at each: across a
    // switch of summer time an hour or a day later is not step ms later.
    LocalTimeText local;
    const auto nextTick = [&](int64_t after) {
        const int64_t offset = local.offsetMs(after);
        const int64_t wanted = ((after + offset) / step + 1) * step; // local
        const int64_t unswitched = wanted - offset;
        const int64_t there = local.offsetMs(unswitched);
        // The instant that shows the wanted local time by the offset in
        // force at it; none in the hour skipped in spring: the skip's end.
        if (there == offset)
            return unswitched;
        const int64_t switched = wanted - there;
        if (switched > after && local.offsetMs(switched) == there)
            return switched;
        return unswitched > after ? unswitched : after + step;
    };
    const int64_t rightMs = leftMs + static_cast<int64_t>(msPerPixel * area.width());
    std::vector<QLine> ticks;
    painter.setPen(palette().color(QPalette::WindowText));
    for (int64_t tick = nextTick(leftMs); tick <= rightMs; tick = nextTick(tick)) {
        const int x =
            area.left() + static_cast<int>(static_cast<double>(tick - leftMs) / msPerPixel);
        ticks.emplace_back(x, axisHeight() - 5, x, axisHeight() - 1);
        painter.drawText(x + 3, axisHeight() - 6,
                         QDateTime::fromMSecsSinceEpoch(tick).toString(format));
    }
    painter.drawLines(ticks.data(), static_cast<int>(ticks.size()));
}

void Timeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Window));
    const QRect area = plotArea();
    painter.fillRect(area, colours.color(QPalette::Base));

    const int64_t right = rightEdge();
    const int64_t left = right - m_span;
    const double nsPerPixel = static_cast<double>(m_span) / area.width();
    paintAxis(painter, area, left, nsPerPixel);

    // Lane labels and separators.
    const int port = m_history.currentPort();
    std::vector<QLine> separators;
    painter.setPen(colours.color(QPalette::WindowText));
    for (size_t lane = 0; lane < m_lanes.size(); ++lane) {
        const QRect row = laneRect(static_cast<int>(lane));
        const int input = m_lanes[lane];
        QString label = QString::number(input + 1);
        if (m_names != nullptr && !m_names->name(port, input).isEmpty())
            label += " " + m_names->name(port, input);
        label = fontMetrics().elidedText(label, Qt::ElideRight, labelWidth() - 8);
        painter.drawText(QRect(4, row.top(), labelWidth() - 8, row.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, label);
        separators.emplace_back(0, row.bottom(), width(), row.bottom());
    }

    const Trace lines = trace(area);
    QColor shade = colours.color(QPalette::Text);
    shade.setAlpha(28);
    for (const QRect &span : lines.shaded)
        painter.fillRect(span, shade);
    painter.setPen(QPen(colours.color(QPalette::Mid), 1));
    painter.drawLines(separators.data(), static_cast<int>(separators.size()));
    painter.setPen(QPen(colours.color(QPalette::PlaceholderText), 1, Qt::DotLine));
    painter.drawLines(lines.unknown.data(), static_cast<int>(lines.unknown.size()));
    painter.setPen(QPen(colours.color(QPalette::Text), 1));
    painter.drawLines(lines.levels.data(), static_cast<int>(lines.levels.size()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.color(QPalette::Highlight));
    painter.drawRects(lines.busy.data(), static_cast<int>(lines.busy.size()));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.color(QPalette::Link), 1, Qt::DashLine));
    painter.drawLines(lines.marks.data(), static_cast<int>(lines.marks.size()));

    if (hasFocus()) {
        painter.setPen(QPen(colours.color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void Timeline::updateDescription()
{
    const int64_t right = rightEdge();
    const int64_t left = right - m_span;
    QString description = QStringLiteral("Logic traces of %1 inputs, high while on, over %2 s")
                              .arg(m_lanes.size())
                              .arg(static_cast<double>(m_span) / 1e9, 0, 'f', 1);
    if (m_history.size() > 0) {
        const HistoryRecord &last = m_history.at(m_history.endOrdinal() - 1);
        const auto wallAt = [&](int64_t ns) {
            return QDateTime::fromMSecsSinceEpoch(last.wallMs + (ns - last.monotonicNs) / kNsPerMs)
                .toString(QStringLiteral("HH:mm:ss"));
        };
        description += QStringLiteral(" from %1 to %2").arg(wallAt(left), wallAt(right));
    }
    description +=
        m_follow ? QStringLiteral(", following the newest change.") : QStringLiteral(".");
    description += QStringLiteral(" The change list below holds the same events as rows.");
    setAccessibleDescription(description);
}

void Timeline::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier)) {
        const int steps = delta.x() != 0 ? delta.x() : delta.y();
        panBy(-kPanStep * steps / 120.0);
    } else if (delta.y() != 0) {
        zoomBy(std::pow(kZoomStep, delta.y() / 120.0), static_cast<int>(event->position().x()));
    }
    event->accept();
}

void Timeline::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_dragX = static_cast<int>(event->position().x());
    m_dragRight = rightEdge();
    setCursor(Qt::ClosedHandCursor);
}

void Timeline::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double nsPerPixel = static_cast<double>(m_span) / plotArea().width();
    const int dx = static_cast<int>(event->position().x()) - m_dragX;
    if (dx == 0)
        return;
    setFollow(false);
    setRange(m_dragRight - static_cast<int64_t>(dx * nsPerPixel), m_span);
}

void Timeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        unsetCursor();
    }
}

void Timeline::keyPressEvent(QKeyEvent *event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        panBy(-kPanStep);
        break;
    case Qt::Key_Right:
        panBy(kPanStep);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kZoomStep);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / kZoomStep);
        break;
    case Qt::Key_Home:
        setFollow(false);
        showAll();
        break;
    case Qt::Key_End:
        setFollow(true);
        break;
    default:
        Q_UNUSED(control);
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void Timeline::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        layoutChanged();
    QWidget::changeEvent(event);
}

} // namespace kv17
