// The boot clock on POSIX systems. Linux counts suspended time in
// CLOCK_BOOTTIME; elsewhere CLOCK_MONOTONIC is the nearest the system offers
// (on macOS it counts through a sleep too).
#include "BootClock.h"

#include <ctime>

namespace kv17 {

int64_t BootClock::systemNs() noexcept
{
#ifdef CLOCK_BOOTTIME
    constexpr clockid_t kClock = CLOCK_BOOTTIME;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    ::clock_gettime(kClock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace kv17
