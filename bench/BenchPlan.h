// BenchPlan: how many runs of what the benchmark makes; the full set by
// default, a short smoke run with --quick.
#pragma once

#include <chrono>

namespace bench {

struct BenchPlan
{
    // Idle tick: runs, each of this many idle ticks of both kinds, interleaved.
    int tickRuns = 5;
    int ticksPerRun = 100;
    // Full read: runs, each of this many full reads on one open port.
    int readRuns = 5;
    int promptReadsPerRun = 50;
    int silentReadsPerRun = 2;
    // A state report racing each of the four queries, and a slow module.
    int raceRoundsPerRun = 20;
    int slowReadsPerRun = 5;
    // The session waiting on an idle line.
    int idleRuns = 1;
    std::chrono::seconds idleTime{60};
    // Flood.
    int floodRuns = 3;
    std::chrono::seconds floodTime{30};
    // The program: CPU and memory, start-up.
    int programRuns = 3;
    std::chrono::seconds cpuWindow{10};
    int startupRuns = 10;

    static BenchPlan quick()
    {
        BenchPlan plan;
        plan.tickRuns = 2;
        plan.ticksPerRun = 20;
        plan.readRuns = 2;
        plan.promptReadsPerRun = 10;
        plan.silentReadsPerRun = 1;
        plan.raceRoundsPerRun = 5;
        plan.slowReadsPerRun = 2;
        plan.idleTime = std::chrono::seconds{5};
        plan.floodRuns = 1;
        plan.floodTime = std::chrono::seconds{5};
        plan.programRuns = 1;
        plan.cpuWindow = std::chrono::seconds{2};
        plan.startupRuns = 2;
        return plan;
    }
};

} // namespace bench
