/*
 * Runs the kv17 program under a flood from a seeded simulator for the given duration and reports
 * its memory and CPU. Resident memory is read when the flood starts, after a warm-up, once a
 * minute to stderr, and at the end, along with its peak. CPU time is taken from the end of the
 * warm-up to the end of the run. The flood is then stopped and kv17 gets SIGTERM, and whether it
 * ended cleanly becomes a row with a target. Every row holds a single value, because a soak is one
 * run.
 */
#include "SoakBench.h"

#include "ProcessInfo.h"
#include "ProgramProcess.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace bench {

namespace {

// Before the first memory figure, so that the one-time allocations of the
// first ticks and paints are behind it.
constexpr std::chrono::seconds kWarmUp{10};
// Interval between the progress lines on stderr.
constexpr std::chrono::seconds kSampleInterval{60};

} // namespace

bool benchSoak(std::chrono::seconds duration, Report &report, std::string &error)
{
    SimulatorProcess sim;
    if (!startSimulator(sim, {"--seed", "17"}, SimulatorProcess::Log::None, error))
        return false;
    ProgramProcess kv17(KV17_PATH, {}, sim.terminal());
    if (!waitForProgramReady(kv17, sim, error))
        return false;
    sim.command("flood on");
    // The duration counts from here, so the warm-up is part of it.
    const Clock::time_point floodStart = Clock::now();
    const std::optional<double> atFloodStart = statusKilobytes(kv17.pid(), "VmRSS");
    std::this_thread::sleep_for(kWarmUp);
    const std::optional<double> start = statusKilobytes(kv17.pid(), "VmRSS");
    const std::optional<double> cpuStart = cpuSeconds(kv17.pid());
    const Clock::time_point measureStart = Clock::now();

    const Clock::time_point end = floodStart + duration;
    while (Clock::now() < end && kv17.running()) {
        // min() makes the last sleep end exactly at end; the loop also stops early if kv17 exits.
        std::this_thread::sleep_until(std::min(end, Clock::now() + kSampleInterval));
        std::fprintf(stderr, "kv17-bench: soak %.0f s, kv17 resident %.0f kB\n",
                     millisecondsSince(floodStart) / 1000.0,
                     statusKilobytes(kv17.pid(), "VmRSS").value_or(0));
    }
    const std::optional<double> last = statusKilobytes(kv17.pid(), "VmRSS");
    const std::optional<double> highWater = statusKilobytes(kv17.pid(), "VmHWM");
    const std::optional<double> cpuEnd = cpuSeconds(kv17.pid());
    // Measured from after the warm-up. Example: 12 s of CPU over 600 s gives 2.0 % of a core.
    const double measuredSeconds = millisecondsSince(measureStart) / 1000.0;
    const auto counters = sim.stats();
    sim.command("flood off");
    // Any unreadable figure, or kv17 no longer running, is reported as kv17 having ended.
    if (!atFloodStart || !start || !last || !highWater || !cpuStart || !cpuEnd || !counters ||
        !kv17.running()) {
        error = "kv17 ended during the soak";
        return false;
    }
    // Stopped only after flood off, so the SIGTERM is handled without the flood running.
    const bool stopped = kv17.stop();

    const std::string section =
        formatted("soak %.1f min", static_cast<double>(duration.count()) / 60.0);
    const auto seconds = static_cast<long long>(kWarmUp.count());
    report.add({section, "kv17 VmRSS when the flood began (kB)", {*atFloodStart}, 0, {}});
    report.add(
        {section, formatted("start: VmRSS %llds into the flood (kB)", seconds), {*start}, 0, {}});
    report.add({section, "end: VmRSS (kB)", {*last}, 0, {}});
    report.add({section, "end - start (kB)", {*last - *start}, 0, {}});
    // Example: 40000 kB at the start and 40512 kB at the end give 0.50 MB, within the 1 MB limit.
    report.add({section,
                "end - start, absolute (MB)",
                {std::abs(*last - *start) / 1024.0},
                2,
                Target::atMost(1)});
    // VmHWM is the highest resident size the kernel has seen for the process since it started.
    report.add({section,
                "peak resident memory, VmHWM (MB)",
                {*highWater / 1024.0},
                1,
                Target::atMost(60)});
    report.add({section,
                "kv17 CPU from start to end (% of a core)",
                {100.0 * (*cpuEnd - *cpuStart) / measuredSeconds},
                1,
                {}});
    report.add({section, "reports sent by the simulator", {counters->value("reports")}, 0, {}});
    // Recorded as 1 or 0; with atLeast(1), an unclean end shows as a MISS.
    report.add({section,
                "kv17 ended cleanly on SIGTERM afterwards (1 = yes)",
                {stopped ? 1.0 : 0.0},
                0,
                Target::atLeast(1)});
    return true;
}

} // namespace bench
