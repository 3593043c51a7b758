/*
 * Benchmarks the built kv17 program as a child process: its CPU use on a silent module and after
 * the simulator is killed, its peak resident memory, and its start-up time. Start-up is measured
 * twice: once by running this benchmark again as a probe that prints named timestamps, and once by
 * waiting until the simulator's log shows the program's fourth reply. Each run starts its own
 * simulator and program, and results reach the Report only after all runs pass.
 */
#include "ProgramBench.h"

#include "ProcessInfo.h"
#include "ProgramProcess.h"
#include "StartupProbe.h"
#include "Statistics.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

namespace bench {

namespace {

// CPU use in percent of one core over the given time from now.
std::optional<double> cpuPercentOver(pid_t pid, std::chrono::seconds window)
{
    // Divides the process's CPU seconds by the measured wall time rather than by window, so
    // oversleeping is accounted for; 0.05 CPU seconds over 10 s gives 0.5 percent. Either read
    // failing, as when the process is gone, gives nullopt.
    const std::optional<double> before = cpuSeconds(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(window);
    const std::optional<double> after = cpuSeconds(pid);
    if (!before || !after)
        return std::nullopt;
    return 100.0 * (*after - *before) / (millisecondsSince(start) / 1000.0);
}

} // namespace

// Each run measures the same program twice: first while idle on a silent simulator, then after
// that simulator is killed.
bool benchProgramCpu(const BenchPlan &plan, Report &report, std::string &error)
{
    std::vector<double> idle, gone, peak;
    for (int run = 0; run < plan.programRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {"--silent"}, SimulatorProcess::Log::None, error))
            return false;
        ProgramProcess kv17(KV17_PATH, {}, sim.terminal());
        if (!waitForProgramReady(kv17, sim, error))
            return false;

        const std::optional<double> idlePercent = cpuPercentOver(kv17.pid(), plan.cpuWindow);
        // Killing the simulator makes the second window measure the program with its device gone.
        sim.kill();
        const std::optional<double> gonePercent = cpuPercentOver(kv17.pid(), plan.cpuWindow);
        const std::optional<double> highWater = statusKilobytes(kv17.pid(), "VmHWM");
        // running() is checked after both windows, so a program that ended during either one fails
        // here even if its /proc reads succeeded.
        if (!idlePercent || !gonePercent || !highWater || !kv17.running()) {
            error = "kv17 ended while its CPU use was measured";
            return false;
        }
        // Counts only a normal exit with code 0 within stop's wait after SIGTERM.
        if (!kv17.stop()) {
            error = "kv17 did not end cleanly on SIGTERM after the device went";
            return false;
        }
        idle.push_back(*idlePercent);
        gone.push_back(*gonePercent);
        // VmHWM is in kB, so dividing by 1024 gives MB.
        peak.push_back(*highWater / 1024.0);
    }
    const std::string section = "program";
    const long long seconds = plan.cpuWindow.count();
    report.add({section, formatted("CPU, idle on a silent module, %llds (%% of a core)", seconds),
                idle, 2, Target::atMost(0.5)});
    report.add({section,
                formatted("CPU, device gone (simulator killed), %llds (%% of a core)", seconds),
                gone, 2, Target::atMost(1)});
    report.add(
        {section, "peak resident memory, VmHWM at the end (MB)", peak, 1, Target::atMost(60)});
    return true;
}

bool benchStartup(const BenchPlan &plan, const std::string &selfPath, Report &report,
                  std::string &error)
{
    // Keyed by step label; report.add below reads them back by the same strings, so a label
    // changed in one place only would give an empty row.
    std::map<std::string, std::vector<double>> steps;
    std::vector<double> programStarts;
    for (int run = 0; run < plan.startupRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {"--pattern", "0x15555555"}, SimulatorProcess::Log::None, error))
            return false;
        ProgramProcess probe(QString::fromStdString(selfPath), {kStartupProbeOption},
                             sim.terminal());
        // The spawn time in nanoseconds on Clock; the probe's printed values are subtracted from
        // it, so they must be nanoseconds on the same clock.
        const long long spawned = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      probe.startedAt().time_since_epoch())
                                      .count();
        if (!probe.process().waitForFinished(static_cast<int>(kStartTimeout.count()))) {
            error = "the startup probe did not finish";
            return false;
        }
        std::map<std::string, long long> at;
        std::istringstream lines(probe.process().readAllStandardOutput().toStdString());
        std::string name;
        long long value = 0;
        // Reads "name value" pairs from the probe's standard output, a later pair overwriting an
        // earlier one with the same name.
        while (lines >> name >> value)
            at[name] = value;
        // operator[] inserts 0 for a missing "ok", so a probe that never printed it fails here
        // too.
        if (at["ok"] != 1) {
            error = "the startup probe did not show the window on the simulator's port";
            return false;
        }
        // Nanoseconds to milliseconds: a difference of 2500000 gives 2.5.
        auto ms = [](long long from, long long to) { return static_cast<double>(to - from) / 1e6; };
        steps["spawn to main()"].push_back(ms(spawned, at["main"]));
        steps["QApplication"].push_back(ms(at["main"], at["application"]));
        steps["Form1 built"].push_back(ms(at["application"], at["window"]));
        steps["load(): labels, OPENCOM, full read"].push_back(ms(at["window"], at["load"]));
        steps["show() until exposed"].push_back(ms(at["load"], at["exposed"]));
        steps["spawn to window exposed, in all"].push_back(ms(spawned, at["exposed"]));
    }

    for (int run = 0; run < plan.startupRuns; ++run) {
        SimulatorProcess sim;
        // This run keeps the simulator's log, whose lines starting with "tx " are counted below.
        if (!startSimulator(sim, {"--pattern", "0x15555555"}, SimulatorProcess::Log::Kept, error))
            return false;
        ProgramProcess kv17(KV17_PATH, {}, sim.terminal());
        const Clock::time_point deadline = kv17.startedAt() + kStartTimeout;
        while (sim.countStartingWith("tx ") < 4 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Taken after the polling loop, so it can run up to one 1 ms poll past the fourth reply.
        const double elapsed = millisecondsSince(kv17.startedAt());
        if (sim.countStartingWith("tx ") < 4) {
            error = "kv17 did not get its four replies within 10 s";
            return false;
        }
        programStarts.push_back(elapsed);
        // The result of stop is not checked here, unlike in benchProgramCpu.
        kv17.stop();
    }

    const std::string section = "start-up";
    for (const char *step :
         {"spawn to main()", "QApplication", "Form1 built", "load(): labels, OPENCOM, full read",
          "show() until exposed", "spawn to window exposed, in all"})
        report.add({section, formatted("probe: %s (ms)", step), steps[step], 1, {}});
    report.add({section,
                "kv17: spawn to 4th reply sent, from the simulator's log (ms)",
                programStarts,
                1,
                {}});
    return true;
}

} // namespace bench
