// BootClock: the clock that events are stamped with and that recordings and
// the timeline measure by. Like std::chrono::steady_clock it never goes back
// and ignores changes of the wall clock, but it also counts the time the
// machine is suspended (CLOCK_BOOTTIME on Linux), so that a change after a
// night in standby lies a night after the one before it, not seconds after.
// Each platform's reading is in a file of its own (BootClockPosix.cpp).
#pragma once

#include <chrono>
#include <cstdint>

namespace kv17 {

struct BootClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;

    // Where now() reads the time: the system's boot clock, or for a test a
    // function that returns nanoseconds. nullptr puts the system's back.
    using Source = int64_t (*)();
    static void setSource(Source source) noexcept;

    // The system's reading itself, in nanoseconds.
    static int64_t systemNs() noexcept;
};

// A time on the boot clock in nanoseconds, as the history keeps it.
inline int64_t nanosecondsOf(BootClock::time_point time)
{
    return time.time_since_epoch().count();
}

} // namespace kv17
