#include "BootClock.h"

#include <atomic>

namespace kv17 {

namespace {

// Read on every event from the engine's thread and set by tests: an atomic
// pointer costs no more than a plain load.
std::atomic<BootClock::Source> g_source{nullptr};

} // namespace

BootClock::time_point BootClock::now() noexcept
{
    const Source source = g_source.load(std::memory_order_relaxed);
    return time_point(duration(source != nullptr ? source() : systemNs()));
}

void BootClock::setSource(Source source) noexcept
{
    g_source.store(source, std::memory_order_relaxed);
}

} // namespace kv17
