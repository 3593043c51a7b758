// The local zone's offset on POSIX systems: localtime_r, which follows TZ and
// the zone database.
#include "LocalZone.h"

#include <ctime>

namespace kv17::LocalZone {

int64_t offsetMsAtSecond(int64_t second)
{
    const std::time_t seconds = static_cast<std::time_t>(second);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

} // namespace kv17::LocalZone
