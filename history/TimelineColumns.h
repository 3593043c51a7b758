// TimelineColumns: what each pixel column of a timeline lane holds, at one
// zoom level: the input's level at the column's start and end and how many
// changes fall in it. Columns sit on a grid of absolute time (column k covers
// [k * nsPerPixel, (k + 1) * nsPerPixel) of the monotonic clock), so a pan or
// a new record leaves most of them as they were; the cache keeps them per lane
// and recomputes only the columns that new records touch, all of them when the
// zoom changes or old records are dropped. Used by the Timeline to paint and
// to describe a column under the pointer.
#pragma once

#include "ChangeHistory.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv17 {

struct ColumnSummary
{
    int8_t first = -1;    // level at the column's start: -1 unknown, 0 off, 1 on
    int8_t last = -1;     // level at its end
    uint16_t changes = 0; // changes of the input within it (at most 65535)

    // Two changes that come back to where they started: a pulse too short
    // for a pixel. More than two: a burst.
    bool pulse() const { return changes == 2 && first == last && first >= 0; }
    bool burst() const { return changes > 2; }
};

// The start of column k on the grid of nsPerPixel, and the column of a time.
int64_t columnStart(int64_t column, double nsPerPixel);
int64_t columnOf(int64_t monotonicNs, double nsPerPixel);

// The summaries of columns [first, first + count) of input's lane.
std::vector<ColumnSummary> summariseColumns(const ChangeHistory &history, int input,
                                            double nsPerPixel, int64_t first, int count);

// The level of input just before monotonicNs: -1 unknown (nothing known yet,
// or a link event came after its last change), 0 off, 1 on.
int levelBefore(const ChangeHistory &history, int input, int64_t monotonicNs);

// The first position in index from `from` whose entry is at or after time.
size_t firstAtOrAfter(const TimeIndex &index, size_t from, int64_t time);

class ColumnCache
{
  public:
    explicit ColumnCache(const ChangeHistory &history) : m_history(history) {}

    // The summaries of columns [first, first + count) of input's lane,
    // valid until the next call.
    const ColumnSummary *columns(int input, double nsPerPixel, int64_t first, int count);

    // How many columns were computed rather than taken from the cache, since
    // the start (for the tests and the benchmark).
    uint64_t computed() const { return m_computed; }

  private:
    struct Lane
    {
        int64_t first = 0;
        std::vector<ColumnSummary> columns;
    };
    void takeInHistory(double nsPerPixel);

    const ChangeHistory &m_history;
    double m_nsPerPixel = 0;
    uint64_t m_firstOrdinal = 0;
    uint64_t m_endOrdinal = 0;
    std::array<Lane, kInputCount> m_lanes;
    uint64_t m_computed = 0;
};

} // namespace kv17
