/*
 * Spaces the timeline's ticks on round local times. The constructor takes the first step that
 * spans at least leastSpacing pixels, or a day when none does, and labelFormat shows finer parts
 * for finer steps. nextTick finds the next instant whose local time is a whole multiple of the
 * step by the offset in force at that instant, so ticks stay on local hours across summer-time
 * switches.
 */
#include "TimeAxis.h"

#include "LocalZone.h"

namespace kv17 {

namespace {

// Steps in milliseconds, from 1 ms to a day, in increasing order, so the first that fits is the
// finest.
constexpr int64_t kSteps[] = {1,       2,       5,        10,       20,       50,      100,
                              200,     500,     1000,     2000,     5000,     10000,   15000,
                              30000,   60000,   120000,   300000,   600000,   900000,  1800000,
                              3600000, 7200000, 10800000, 21600000, 43200000, 86400000};

} // namespace

TimeAxis::TimeAxis(int64_t leftMs, double msPerPixel, int leastSpacing)
    : m_leftMs(leftMs), m_msPerPixel(msPerPixel), m_stepMs(LocalZone::kMsPerDay)
{
    // At 100 ms a pixel and 80 pixels spacing a step needs 8000 ms: 5000 gives 50 pixels, 10000
    // gives 100, so ticks fall every 10 s.
    for (const int64_t candidate : kSteps)
        if (static_cast<double>(candidate) / msPerPixel >= leastSpacing) {
            m_stepMs = candidate;
            break;
        }
}

QString TimeAxis::labelFormat() const
{
    return m_stepMs < 1000                   ? QStringLiteral("HH:mm:ss.zzz")
           : m_stepMs < 60000                ? QStringLiteral("HH:mm:ss")
           : m_stepMs < LocalZone::kMsPerDay ? QStringLiteral("HH:mm")
                                             : QStringLiteral("yyyy-MM-dd");
}

int64_t TimeAxis::nextTick(int64_t wallMs) const
{
    const int64_t step = m_stepMs;
    const int64_t offset = LocalZone::offsetMs(wallMs);
    // Local 10:20 with an hour step wants local 11:00, then taken back to UTC by the current
    // offset.
    const int64_t wanted = (LocalZone::floorDiv(wallMs + offset, step) + 1) * step; // local
    const int64_t unswitched = wanted - offset;
    const int64_t there = LocalZone::offsetMs(unswitched);
    // The instant that shows the wanted local time by the offset in force at
    // it; none in the hour skipped in spring: the skip's end.
    if (there == offset)
        return unswitched;
    // The offset changed before the wanted time: try the instant that shows it by the new offset.
    const int64_t switched = wanted - there;
    if (switched > wallMs && LocalZone::offsetMs(switched) == there)
        return switched;
    return unswitched > wallMs ? unswitched : wallMs + step;
}

std::vector<int64_t> TimeAxis::ticksUntil(int64_t toMs) const
{
    std::vector<int64_t> ticks;
    // Each tick lies after the one before, so the loop ends; toMs itself can be a tick.
    for (int64_t tick = nextTick(m_leftMs); tick <= toMs; tick = nextTick(tick))
        ticks.push_back(tick);
    return ticks;
}

int TimeAxis::xOf(int64_t tickMs) const
{
    // Truncated towards zero, so a tick part of a pixel to the left of leftMs also lands at x 0.
    return static_cast<int>(static_cast<double>(tickMs - m_leftMs) / m_msPerPixel);
}

} // namespace kv17
