// The local zone's offset on Windows: a UTC time turned into local time by
// the zone that Windows's settings name, with its daylight saving rules.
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

} // namespace

int64_t offsetMsAtSecond(int64_t second)
{
    const auto steps = static_cast<uint64_t>(kEpochSteps + second * kStepsPerSecond);
    FILETIME utc{static_cast<DWORD>(steps & 0xFFFFFFFFu), static_cast<DWORD>(steps >> 32)};
    SYSTEMTIME utcTime{};
    SYSTEMTIME localTime{};
    FILETIME local{};
    if (!FileTimeToSystemTime(&utc, &utcTime) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime) ||
        !SystemTimeToFileTime(&localTime, &local))
        return 0;
    return (stepsOf(local) - stepsOf(utc)) / 10'000;
}

} // namespace kv17::LocalZone
