#include "LocalZone.h"

namespace kv17::LocalZone {

namespace {

// The first second in (from, to] whose offset is not offset, given that the
// offset at from is offset, the one at to is not, and it changes once between.
int64_t firstSwitch(int64_t from, int64_t to, int64_t offset)
{
    while (to - from > 1) {
        const int64_t middle = from + (to - from) / 2;
        if (offsetMsAtSecond(middle) == offset)
            from = middle;
        else
            to = middle;
    }
    return to;
}

} // namespace

int64_t offsetMs(int64_t wallMs)
{
    return offsetMsAtSecond(floorDiv(wallMs, 1000));
}

OffsetSpan offsetSpan(int64_t wallMs)
{
    const int64_t hourStart = floorDiv(wallMs, kMsPerHour) * kMsPerHour;
    const int64_t first = hourStart / 1000;
    const int64_t last = first + kMsPerHour / 1000 - 1;
    const int64_t before = offsetMsAtSecond(first);
    const int64_t after = offsetMsAtSecond(last);
    if (before == after)
        return {hourStart, hourStart + kMsPerHour, before};
    const int64_t switchMs = firstSwitch(first, last, before) * 1000;
    if (wallMs < switchMs)
        return {hourStart, switchMs, before};
    return {switchMs, hourStart + kMsPerHour, after};
}

int64_t nextPeriodStart(int64_t wallMs, int64_t periodMs)
{
    const int64_t period = floorDiv(wallMs + offsetMs(wallMs), periodMs);
    int64_t from = wallMs;
    // Each round passes one switch of the offset; a day holds one or two.
    for (int round = 0; round < 4; ++round) {
        const int64_t offset = offsetMs(from);
        // Where the next period begins if the offset holds until then.
        const int64_t end = (period + 1) * periodMs - offset;
        if (end <= from || offsetMs(end) == offset)
            return end > from ? end : from + 1;
        const int64_t switchMs =
            firstSwitch(floorDiv(from, 1000), floorDiv(end, 1000), offset) * 1000;
        const int64_t switched = offsetMs(switchMs);
        // The clocks went on into a later period, or (for hours) back.
        if (floorDiv(switchMs + switched, periodMs) > period ||
            (periodMs == kMsPerHour && switched < offset))
            return switchMs;
        // The clocks went on or back within the period: it ends later.
        from = switchMs;
    }
    return from + periodMs;
}

bool hourRepeated(int64_t wallMs)
{
    const int64_t offset = offsetMs(wallMs);
    const int64_t hourStart = floorDiv(wallMs + offset, kMsPerHour) * kMsPerHour;
    // The second before the hour began, had the offset not changed within it:
    // after a set-back its local time is in this hour already (or later).
    const int64_t before = hourStart - offset - 1000;
    return before + offsetMs(before) >= hourStart;
}

} // namespace kv17::LocalZone
