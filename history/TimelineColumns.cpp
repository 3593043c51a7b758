/*
 * Computes what each pixel column of one input's lane holds at one zoom level, and caches those
 * summaries per input. summariseColumns walks the input's change index and the link-event index
 * together. It fills quiet stretches in one step and counts the changes inside each column that
 * holds an event, and levelAfter turns positions in both indexes into a level.
 * ColumnCache::columns first calls takeInHistory, which compares the history's ordinal range and
 * the zoom with what it last saw and drops all of each lane or its tail; it then extends a lane's
 * cached run at either end or rebuilds it.
 */
#include "TimelineColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv17 {

// Flooring keeps starts whole and the columns gapless: at 2.5 ns per pixel column 3 starts at
// floor(7.5) = 7.
int64_t columnStart(int64_t column, double nsPerPixel)
{
    return static_cast<int64_t>(std::floor(static_cast<double>(column) * nsPerPixel));
}

int64_t columnOf(int64_t monotonicNs, double nsPerPixel)
{
    // For 7 ns at 2.5 ns per pixel the division gives column 2, but column 3 starts at 7, so the
    // second loop moves it to 3; afterwards columnStart(c) <= t < columnStart(c + 1).
    auto column = static_cast<int64_t>(std::floor(static_cast<double>(monotonicNs) / nsPerPixel));
    // Rounding may put a time one column off the starts that columnStart gives.
    while (columnStart(column, nsPerPixel) > monotonicNs)
        --column;
    while (columnStart(column + 1, nsPerPixel) <= monotonicNs)
        ++column;
    return column;
}

// The index must be sorted by monotonicNs for the search to hold; the result is index.size() when
// no entry is at or after time. From 0 with the answer at 10, it probes 0, 1, 3, 7 and 15, then
// bisects [8, 15).
size_t firstAtOrAfter(const TimeIndex &index, size_t from, int64_t time)
{
    // A few steps forward first (the next column's events are usually near),
    // then a search over a range that doubles.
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
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (index[middle].monotonicNs < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

namespace {

// The level after changes [0, i) and link events [0, k): a link event after
// the last change leaves the input unknown.
int levelAfter(const TimeIndex &changes, size_t i, const TimeIndex &links, size_t k)
{
    // Ordinals order the two indexes against each other: a link event recorded after the input's
    // last change hides that change's level.
    if (i == 0 || (k > 0 && links[k - 1].ordinal() > changes[i - 1].ordinal()))
        return -1;
    return changes[i - 1].on();
}

} // namespace

int levelBefore(const ChangeHistory &history, int input, int64_t monotonicNs)
{
    const TimeIndex &changes = history.changesOf(input);
    const TimeIndex &links = history.linkEvents();
    // Both searches stop at the first entry at monotonicNs, so only records strictly before it
    // count.
    return levelAfter(changes, firstAtOrAfter(changes, 0, monotonicNs), links,
                      firstAtOrAfter(links, 0, monotonicNs));
}

std::vector<ColumnSummary> summariseColumns(const ChangeHistory &history, int input,
                                            double nsPerPixel, int64_t first, int count)
{
    // A count of zero or less gives an empty vector.
    std::vector<ColumnSummary> out(static_cast<size_t>(std::max(count, 0)));
    if (count <= 0)
        return out;
    const TimeIndex &changes = history.changesOf(input);
    const TimeIndex &links = history.linkEvents();
    size_t i = firstAtOrAfter(changes, 0, columnStart(first, nsPerPixel));
    size_t k = firstAtOrAfter(links, 0, columnStart(first, nsPerPixel));
    // The level entering column first comes from the records before that column's start.
    auto level = static_cast<int8_t>(levelAfter(changes, i, links, k));
    const int64_t end = first + count;
    int64_t column = first;
    while (column < end) {
        const int64_t changeTime =
            i < changes.size() ? changes[i].monotonicNs : std::numeric_limits<int64_t>::max();
        const int64_t linkTime =
            k < links.size() ? links[k].monotonicNs : std::numeric_limits<int64_t>::max();
        const int64_t time = std::min(changeTime, linkTime);
        // Columns up to the next event hold the level as it is.
        const int64_t eventColumn =
            time == std::numeric_limits<int64_t>::max() ? end : columnOf(time, nsPerPixel);
        const int64_t quietEnd = std::min(eventColumn, end);
        for (; column < quietEnd; ++column)
            out[static_cast<size_t>(column - first)] = ColumnSummary{level, level, 0};
        if (column >= end)
            break;
        // The event column takes every change and link event before the next column's start. Its
        // count is j - i, capped to fit the 16-bit field.
        const int64_t columnEnd = columnStart(column + 1, nsPerPixel);
        const size_t j = firstAtOrAfter(changes, i, columnEnd);
        size_t m = k;
        while (m < links.size() && links[m].monotonicNs < columnEnd)
            ++m;
        // A column holding only link events counts no changes, yet its last level can turn
        // unknown.
        const auto next = static_cast<int8_t>(levelAfter(changes, j, links, m));
        out[static_cast<size_t>(column - first)] =
            ColumnSummary{level, next, static_cast<uint16_t>(std::min<size_t>(j - i, 65535))};
        level = next;
        i = j;
        k = m;
        ++column;
    }
    return out;
}

void ColumnCache::takeInHistory(double nsPerPixel)
{
    const uint64_t first = m_history.firstOrdinal();
    const uint64_t end = m_history.endOrdinal();
    if (nsPerPixel != m_nsPerPixel || first != m_firstOrdinal || end < m_endOrdinal) {
        // Another zoom, or records dropped (the level before the oldest
        // change held is no longer known): nothing cached still holds.
        for (Lane &lane : m_lanes)
            lane.columns.clear();
    } else if (end > m_endOrdinal) {
        // New records change the columns from the earliest of them on.
        int64_t earliest = std::numeric_limits<int64_t>::max();
        // New records are not taken to be the newest in time, so the earliest time among them sets
        // where columns go stale.
        for (uint64_t ordinal = std::max(m_endOrdinal, first); ordinal < end; ++ordinal)
            earliest = std::min(earliest, m_history.monotonicNsAt(ordinal));
        // With the earliest new record in column 100 and a lane starting at 90, columns 90 to 98
        // stay, and the lane regrows from 99 on the next call.
        const int64_t from = columnOf(earliest, nsPerPixel) - 1;
        for (Lane &lane : m_lanes) {
            const int64_t keep = std::clamp<int64_t>(from - lane.first, 0,
                                                     static_cast<int64_t>(lane.columns.size()));
            lane.columns.resize(static_cast<size_t>(keep));
        }
    }
    m_nsPerPixel = nsPerPixel;
    m_firstOrdinal = first;
    m_endOrdinal = end;
}

const ColumnSummary *ColumnCache::columns(int input, double nsPerPixel, int64_t first, int count)
{
    takeInHistory(nsPerPixel);
    Lane &lane = m_lanes[static_cast<size_t>(input)];
    const int64_t end = first + count;
    const int64_t cachedEnd = lane.first + static_cast<int64_t>(lane.columns.size());
    // Runs that only touch count as overlapping, so a pan of one column extends the run instead of
    // rebuilding it.
    const bool overlaps = !lane.columns.empty() && first <= cachedEnd && end >= lane.first;
    // A cache far wider than the view is dropped rather than kept growing.
    if (!overlaps || static_cast<int64_t>(lane.columns.size()) > 8 * static_cast<int64_t>(count)) {
        lane.first = first;
        lane.columns = summariseColumns(m_history, input, nsPerPixel, first, count);
        m_computed += static_cast<uint64_t>(count);
    } else {
        if (first < lane.first) {
            const auto before = summariseColumns(m_history, input, nsPerPixel, first,
                                                 static_cast<int>(lane.first - first));
            // The earlier columns go in front and lane.first moves back, so later offsets still
            // count from the run's start.
            lane.columns.insert(lane.columns.begin(), before.begin(), before.end());
            lane.first = first;
            m_computed += before.size();
        }
        const int64_t have = lane.first + static_cast<int64_t>(lane.columns.size());
        if (end > have) {
            const auto after =
                summariseColumns(m_history, input, nsPerPixel, have, static_cast<int>(end - have));
            lane.columns.insert(lane.columns.end(), after.begin(), after.end());
            m_computed += after.size();
        }
    }
    // The pointer points into the lane's vector, which the next call may resize or replace.
    return lane.columns.data() + (first - lane.first);
}

} // namespace kv17
