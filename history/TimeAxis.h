// TimeAxis: the time axis of the timeline: the step between its ticks for a
// zoom, the format of their labels, and the ticks themselves, at whole local
// steps by the zone's rules (LocalZone). Across a switch of summer time an
// hour or a day later is not a fixed number of milliseconds later, and in
// some zones whole local hours lie on UTC half hours: each tick is found from
// the offset at the instant itself. Pure arithmetic on wall times
// (milliseconds since 1970); the timeline only places and draws the ticks.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace kv17 {

class TimeAxis
{
  public:
    // An axis from leftMs at msPerPixel, with ticks at least leastSpacing
    // pixels apart (a day apart at the most).
    TimeAxis(int64_t leftMs, double msPerPixel, int leastSpacing);

    // The step between ticks: 1, 2 or 5 ms ... 1 s, 2 s, 5 s, 10 s, 15 s,
    // 30 s, 1 min ... 12 h, a day.
    int64_t stepMs() const { return m_stepMs; }
    // The label format of the step, for QDateTime: "HH:mm:ss.zzz",
    // "HH:mm:ss", "HH:mm" or "yyyy-MM-dd".
    QString labelFormat() const;

    // The first tick after wallMs: the instant that shows the next whole
    // local step by the offset in force at it; after the hour the clocks
    // skip, the end of the skip.
    int64_t nextTick(int64_t wallMs) const;
    // The ticks in (leftMs, toMs], in order.
    std::vector<int64_t> ticksUntil(int64_t toMs) const;
    // The x of a tick, in pixels from the left end.
    int xOf(int64_t tickMs) const;

  private:
    int64_t m_leftMs;
    double m_msPerPixel;
    int64_t m_stepMs;
};

} // namespace kv17
