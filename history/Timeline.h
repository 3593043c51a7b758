// Timeline: the history as a logic analyser shows it, painted by the widget
// itself. One lane for each input shown, labelled with its number and name,
// drawn high while on, low while off and as a grey middle line while unknown;
// link events are marked across all lanes and spans without a live link are
// shaded. Only the visible time range is looked at: each lane's changes are
// found by binary search, a pixel column with more than one change becomes
// part of a busy bar, and every line of a kind goes to the painter in one
// batch. A pulse of any length stays at least a pixel wide.
//
// Wheel and Ctrl+Plus/Minus zoom, dragging and the arrow keys pan, Home shows
// everything held, End (or "Follow") keeps the newest at the right edge.
// Used by the history window.
#pragma once

#include "ChangeHistory.h"

#include <QLine>
#include <QWidget>

#include <functional>
#include <vector>

namespace kv17 {

class InputNames;

class Timeline final : public QWidget
{
    Q_OBJECT

  public:
    // The lines of one paint, by kind (for the benchmark and the tests).
    struct Trace
    {
        std::vector<QLine> levels;  // high and low stretches, and edges
        std::vector<QLine> unknown; // stretches with no known state
        std::vector<QRect> busy;    // bars of columns with more than one change
        std::vector<QLine> marks;   // link events, across the lanes
        std::vector<QRect> shaded;  // spans without a live link
    };

    Timeline(const ChangeHistory &history, const InputNames *names, QWidget *parent = nullptr);

    // The inputs with a lane, bit n for input n.
    void setShownInputs(uint32_t inputs);
    uint32_t shownInputs() const { return m_shown; }
    // The lane of input (top is 0), -1 when it has none.
    int laneOf(int input) const;
    QRect laneRect(int lane) const;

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
    // Everything the history holds.
    void showAll();
    // While following: a span that shows a history shorter than a minute
    // whole (ten seconds at the least), else a minute.
    void fitWhileFollowing();

    // The clock that "now" is read from while following; for tests.
    void setClock(std::function<int64_t()> nowNs) { m_now = std::move(nowNs); }

    // What a paint draws over the plot's area, without drawing it.
    Trace trace(const QRect &area) const;

    // Call after the history gained records: repaints when they show.
    void historyChanged();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void followChanged(bool follow);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    int laneHeight() const;
    int axisHeight() const;
    int labelWidth() const;
    QRect plotArea() const;
    int64_t newest() const;
    void traceLane(int input, const QRect &lane, int64_t left, double nsPerPixel, int width,
                   Trace &out) const;
    void traceLinks(const QRect &area, int64_t left, double nsPerPixel, Trace &out) const;
    void paintAxis(QPainter &painter, const QRect &area, int64_t left, double nsPerPixel);
    void updateDescription();
    void layoutChanged();
    void applyRange(int64_t rightEdge, int64_t span);

    const ChangeHistory &m_history;
    const InputNames *m_names;
    uint32_t m_shown = (1u << 30) - 1;
    std::vector<int> m_lanes; // the inputs shown, top to bottom
    bool m_follow = true;
    int64_t m_right = 0;
    int64_t m_span = 60'000'000'000; // a minute
    std::function<int64_t()> m_now;

    bool m_dragging = false;
    int m_dragX = 0;
    int64_t m_dragRight = 0;
};

} // namespace kv17
