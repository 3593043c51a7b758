// LocalZone: the local time zone as the C library's rules give it (TZ, else
// /etc/localtime): the offset from UTC at an instant, how long that offset
// holds, and where local days and hours begin. A switch to or from summer
// time makes a local day 23 or 25 hours long, skips a local hour or lets one
// occur twice, and in some zones (St John's, Adelaide, Lord Howe) it does not
// fall on a whole UTC hour: everything here is found from the zone's offsets
// at the instants themselves, never by adding hours to an offset. Used by
// TimeText for local times and by the recording for its split files.
#pragma once

#include <cstdint>

namespace kv17 {

namespace LocalZone {

constexpr int64_t kMsPerHour = 3'600'000;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;

// value / divisor rounded towards minus infinity: the period an instant
// before 1970 lies in, as well as one after.
constexpr int64_t floorDiv(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The zone's offset from UTC in milliseconds at a second since the epoch, as
// the system's time zone rules give it (LocalOffsetPosix.cpp with TZ and the
// zone database, LocalOffsetWindows.cpp with Windows's time zone); 0 when the
// system cannot tell.
int64_t offsetMsAtSecond(int64_t second);

// The offset from UTC in milliseconds at wallMs (milliseconds since 1970).
int64_t offsetMs(int64_t wallMs);

// The offset at wallMs and the span [fromMs, untilMs) around it, within the
// UTC hour of wallMs, over which it holds. (Zones switch at most once an
// hour.)
struct OffsetSpan
{
    int64_t fromMs;
    int64_t untilMs;
    int64_t offsetMs;
};
OffsetSpan offsetSpan(int64_t wallMs);

// The first instant after wallMs that lies in a later local day (periodMs
// kMsPerDay) or another local hour (kMsPerHour). For hours, the clocks set
// back begin a new hour too: the hour that occurs twice is two periods.
int64_t nextPeriodStart(int64_t wallMs, int64_t periodMs);

// Whether the local hour at wallMs occurred before, with another offset: the
// second time round of the hour that the clocks are set back through.
bool hourRepeated(int64_t wallMs);

} // namespace LocalZone

} // namespace kv17
