// The local zone's offset on Windows: a UTC time turned into local time by
// the zone that Windows's settings name, with the daylight saving rules of
// that time's year (the zone's dynamic rules), not this year's, so that older
// history keeps the times it had.
#include "LocalZone.h"

#include <windows.h>

namespace kv17::LocalZone {

namespace {

// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochSteps = 116'444'736'000'000'000;
constexpr int64_t kStepsPerSecond = 10'000'000;

int64_t stepsOf(const FILETIME &time)
{
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

// utc as local time by the zone's rules of year.
bool localTimeIn(USHORT year, const SYSTEMTIME &utc, SYSTEMTIME &local)
{
    TIME_ZONE_INFORMATION rules{};
    return GetTimeZoneInformationForYear(year, nullptr, &rules) &&
           SystemTimeToTzSpecificLocalTime(&rules, &utc, &local);
}

} // namespace

int64_t offsetMsAtSecond(int64_t second)
{
    const auto steps = static_cast<uint64_t>(kEpochSteps + second * kStepsPerSecond);
    FILETIME utc{static_cast<DWORD>(steps & 0xFFFFFFFFu), static_cast<DWORD>(steps >> 32)};
    SYSTEMTIME utcTime{};
    SYSTEMTIME localTime{};
    FILETIME local{};
    // SystemTimeToTzSpecificLocalTime(nullptr, ...) would take this year's
    // rules for every year. The year is the local one: an instant near New
    // Year may fall in the other year locally, and is taken again by its rules.
    if (!FileTimeToSystemTime(&utc, &utcTime) || !localTimeIn(utcTime.wYear, utcTime, localTime) ||
        (localTime.wYear != utcTime.wYear && !localTimeIn(localTime.wYear, utcTime, localTime)) ||
        !SystemTimeToFileTime(&localTime, &local))
        return 0;
    return (stepsOf(local) - stepsOf(utc)) / 10'000;
}

} // namespace kv17::LocalZone
