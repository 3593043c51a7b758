// Timeline: the history as a logic analyser shows it, painted by the widget
// itself. The link lane comes first, then one lane for each input shown,
// labelled with its number and name: a filled band while on, a baseline
// while off, hatched while unknown; spans without a live link are shaded and
// link events marked across all lanes. A pixel column holding a pulse (two
// changes that come back) gets an I-shaped mark, one holding more changes a
// burst bar, so neither is lost at any zoom. What each column holds comes
// from a ColumnCache, so a repaint looks only at what changed.
//
// Pointing and measuring: a click selects the nearest change of the lane
// (changeClicked), the selected change is marked with a cursor line, hovering
// tells a lane's state and how long it lasted, and cursors A and B (a drag
// with Shift, or the keys A and B at the selected change) measure the time
// between two points. Keys: arrows pan, +/- zoom, Home shows everything held,
// End follows the newest, Up/Down choose a lane, Ctrl+Left/Right select its
// previous/next change, A/B set a cursor, Delete clears them, F fits the lanes
// to the height. Used by the history window.
#pragma once

#include "ChangeHistory.h"
#include "TimelineColumns.h"

#include <QLine>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace kv17 {

class InputNames;

class Timeline final : public QWidget
{
    Q_OBJECT

  public:
    // What a paint draws over the plot's area, by kind, without drawing it
    // (for the benchmark and the tests).
    struct Trace
    {
        std::vector<QRect> high;    // filled bands while on
        std::vector<QLine> levels;  // band tops, baselines and edges
        std::vector<QRect> unknown; // hatched stretches with no known state
        std::vector<QLine> pulses;  // columns holding one short pulse, top to base
        std::vector<QRect> busy;    // burst bars: columns with more than two changes
        std::vector<QLine> marks;   // link events, across the lanes
        std::vector<QRect> shaded;  // spans without a live link
    };

    Timeline(const ChangeHistory &history, const InputNames *names, QWidget *parent = nullptr);

    // The inputs with a lane, bit n for input n.
    void setShownInputs(uint32_t inputs);
    uint32_t shownInputs() const { return m_shown; }
    // The lane of input (the link lane is 0, the first input's lane 1), -1
    // when it has none; laneRect(0) is the link lane.
    int laneOf(int input) const;
    int laneCount() const { return static_cast<int>(m_lanes.size()) + 1; }
    QRect laneRect(int lane) const;

    // Lanes fitted to the widget's height (the default), or of the font's height.
    void setFitLanes(bool fit);
    bool fitsLanes() const { return m_fitLanes; }

    void setFollow(bool follow);
    bool follows() const { return m_follow; }

    // The visible range: its right edge (monotonic ns) and its length.
    int64_t rightEdge() const;
    int64_t span() const { return m_span; }
    // Shows that range, and stops following.
    void setRange(int64_t rightEdge, int64_t span);
    void centreOn(int64_t monotonicNs);
    // factor > 1 zooms in, around x in the widget (the middle for -1).
    void zoomBy(double factor, int x = -1);
    void panBy(double fractionOfSpan);
    // Everything the history holds, up to now; stops following.
    void showAll();
    // The view of a first open, following: all since the first record when
    // that is legible, else the latest stretch that holds the last change of
    // every input that changed.
    void fitFirstOpen();

    // The monotonic time at x in the widget, and the x of a time.
    int64_t timeAt(int x) const;
    int xOf(int64_t monotonicNs) const;

    // The selected record (a change or link event), marked with a cursor
    // line; brought into view when it is outside. Does not emit changeClicked.
    void select(uint64_t ordinal);
    std::optional<uint64_t> selected() const { return m_selected; }
    // The change nearest to x in lane (a link event in the link lane).
    std::optional<uint64_t> nearestChange(int lane, int x) const;

    // Cursors A and B (monotonic ns), and the time between them.
    void setCursorA(int64_t monotonicNs);
    void setCursorB(int64_t monotonicNs);
    void clearCursors();
    std::optional<int64_t> cursorA() const { return m_cursorA; }
    std::optional<int64_t> cursorB() const { return m_cursorB; }
    // "B − A = 1.000 ms" and the two times; empty without both cursors.
    QString measurement() const;

    // What hovering at point tells: the lane's input, name, state, when it
    // began and how long it lasted; empty outside the lanes.
    QString describeAt(const QPoint &point) const;

    // "1.000 ms", "12.345 s", "3 min 4.567 s", "2 h 3 min 4.567 s".
    static QString durationText(int64_t ns);

    // The clock that "now" is read from while following; for tests.
    void setClock(std::function<int64_t()> nowNs) { m_now = std::move(nowNs); }

    // What a paint draws over the plot's area (its lanes from the top of area).
    Trace trace(const QRect &area) const;
    // Columns the cache computed since the start (for the benchmark).
    uint64_t columnsComputed() const { return m_columns.computed(); }

    // Call after the history gained records.
    void historyChanged();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void followChanged(bool follow);
    void fitLanesChanged(bool fit);
    // A click or a key chose a record: the list selects its row.
    void changeClicked(uint64_t ordinal);
    void measurementChanged(const QString &text);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

  private:
    // The grid of the visible range: its first column and ns per pixel.
    struct Grid
    {
        int64_t firstColumn;
        double nsPerPixel;
    };
    Grid grid(int width) const;
    int laneHeight() const;
    int naturalLaneHeight() const;
    int axisHeight() const;
    int labelWidth() const;
    QRect plotArea() const;
    int laneAt(int y) const;
    int inputOfLane(int lane) const
    {
        return lane <= 0 ? -1 : m_lanes[static_cast<size_t>(lane - 1)];
    }
    int64_t newest() const;
    int64_t wallMsOf(int64_t monotonicNs) const;
    QString clockText(int64_t monotonicNs) const;
    QString laneName(int lane) const;
    void traceLane(int input, const QRect &lane, int laneIndex, const Grid &grid, int width,
                   Trace &out) const;
    void traceLinks(const QRect &area, const QRect &linkLane, const Grid &grid, Trace &out) const;
    void paintAxis(QPainter &painter, const QRect &area, const Grid &grid);
    void paintCursors(QPainter &painter, const QRect &area);
    void updateDescription();
    void layoutChanged();
    void applyRange(int64_t rightEdge, int64_t span);
    void moveSelection(int direction);
    int64_t snapped(int x, int y) const;
    void cursorsChanged();

    const ChangeHistory &m_history;
    const InputNames *m_names;
    mutable ColumnCache m_columns;
    uint32_t m_shown = (1u << 30) - 1;
    std::vector<int> m_lanes; // the inputs shown, top to bottom, below the link lane
    bool m_fitLanes = true;
    bool m_follow = true;
    int64_t m_right = 0;
    int64_t m_span = 60'000'000'000; // a minute
    std::function<int64_t()> m_now;

    std::optional<uint64_t> m_selected;
    int m_currentLane = 0;
    std::optional<int64_t> m_cursorA;
    std::optional<int64_t> m_cursorB;

    enum class Drag { None, Pan, Measure };
    Drag m_drag = Drag::None;
    bool m_moved = false;
    QPoint m_pressAt;
    int64_t m_dragRight = 0;
};

} // namespace kv17
