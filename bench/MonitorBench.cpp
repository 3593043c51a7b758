/*
 * Measures the program's InputMonitor on the real library against a freshly started simulator in
 * three sections: idle ticks, full reads and a flood of state reports. Each run starts its own
 * simulator, points the library's first port at the simulator's terminal, opens the port (which
 * makes the first full read) and times calls with timeMs. Each section gathers one value per run
 * into vectors and hands them to the Report with their targets only after every run has passed. A
 * failure to start, open or query the simulator ends the section with false and a message in
 * error.
 */
#include "MonitorBench.h"

#include "BenchLinks.h"
#include "ProgramProcess.h"
#include "Statistics.h"

#include <InputMonitor.h>
#include <Module1.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace bench {

namespace {

// Between two idle ticks, so that each starts as one does after 500 ms of rest
// would, without the benchmark lasting that long.
constexpr std::chrono::milliseconds kPauseBetweenTicks{10};
// Reopens per full-read run; each is timed as an open after a close, and the row reports their
// median.
constexpr int kConnectsPerRun = 20;
// Inputs 1, 3, 5, ... on, every reply a different byte.
constexpr const char *kPattern = "0x15555555";

// QUARN_COM1 is overwritten on every call, so each new simulator's terminal replaces the one from
// the run before, and it is set before openPort so the open that follows sees it. On failure the
// message names the terminal.
bool openOnSimulator(const SimulatorProcess &sim, InputMonitor &monitor, std::string &error)
{
    ::setenv("QUARN_COM1", sim.terminal().toLocal8Bit().constData(), 1);
    if (monitor.openPort(kv17::kPortSettings[0]))
        return true;
    error = "the library did not open the simulator's terminal " + sim.terminal().toStdString();
    return false;
}

// Wall time of one call of work, in milliseconds; work's own result is not returned, so callers
// pass results out through captured references.
template <typename Work> double timeMs(Work &&work)
{
    const Clock::time_point start = Clock::now();
    work();
    return millisecondsSince(start);
}

// Counts the inputs whose state differs from the simulator's string, where '1' means on and any
// other character off; for example, a state of 0,0,1,1 against "0101" gives 2.
int mismatches(const InputState &state, const QString &inputs)
{
    int count = 0;
    for (int input = 0; input < kv17::kInputCount; ++input)
        count += state[input] != (inputs[input] == '1' ? 1 : 0) ? 1 : 0;
    return count;
}

} // namespace

// Compares an idle tick on the real link with one whose empty reads each wait out kReplyWait, on a
// simulator started with no options.
bool benchIdleTick(const BenchPlan &plan, Report &report, std::string &error)
{
    std::vector<double> medians, p99s, maxima, fixedMedians, fixedP99s, fixedMaxima, ratios;
    for (int run = 0; run < plan.tickRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {}, SimulatorProcess::Log::None, error))
            return false;
        Module1 library(QUARN_LIBRARY_PATH);
        // The fixed-wait link wraps the counting link, so a byte read by either monitor adds to
        // link.bytesRead.
        CountingLink link(library);
        FixedWaitLink fixedLink(link);
        CountingPanel panel;
        InputMonitor monitor(link, &panel);
        InputMonitor fixedMonitor(fixedLink, &panel);
        if (!openOnSimulator(sim, monitor, error))
            return false;
        // Taken after the opening full read, so only bytes arriving during the ticks below can
        // change it.
        const uint64_t bytesAfterRead = link.bytesRead;

        std::vector<double> ticks, fixedTicks;
        for (int tick = 0; tick < plan.ticksPerRun; ++tick) {
            // Real and fixed-wait ticks alternate within a run, so both meet the same line and the
            // same machine load.
            ticks.push_back(timeMs([&] { monitor.drainStateReports(); }));
            fixedTicks.push_back(timeMs([&] { fixedMonitor.drainStateReports(); }));
            std::this_thread::sleep_for(kPauseBetweenTicks);
        }
        monitor.closePort();
        // The ticks are meant to time an empty line; a single byte read during them rejects the
        // whole section, not just this run.
        if (link.bytesRead != bytesAfterRead) {
            error = "bytes arrived during the idle ticks";
            return false;
        }
        medians.push_back(median(ticks));
        p99s.push_back(percentile(ticks, 99));
        maxima.push_back(maximum(ticks));
        fixedMedians.push_back(median(fixedTicks));
        fixedP99s.push_back(percentile(fixedTicks, 99));
        fixedMaxima.push_back(maximum(fixedTicks));
        // Ratio of the run's two medians; with a fixed median of 100.4 ms and a real one of 0.05
        // ms it is about 2008, against the target of at least 20.
        ratios.push_back(median(fixedTicks) / median(ticks));
    }

    const int n = plan.ticksPerRun;
    const std::string section = "idle tick";
    report.add({section, formatted("real library: median of %d ticks (ms)", n), medians, 2,
                Target::atMost(5)});
    report.add({section, formatted("real library: p99 of %d ticks (ms)", n), p99s, 2, {}});
    report.add({section, formatted("real library: max of %d ticks (ms)", n), maxima, 2, {}});
    report.add(
        {section, formatted("fixed 100 ms wait: median of %d ticks (ms)", n), fixedMedians, 1, {}});
    report.add(
        {section, formatted("fixed 100 ms wait: p99 of %d ticks (ms)", n), fixedP99s, 1, {}});
    report.add(
        {section, formatted("fixed 100 ms wait: max of %d ticks (ms)", n), fixedMaxima, 1, {}});
    report.add({section, "ratio fixed / real (medians)", ratios, 1, Target::atLeast(20)});
    return true;
}

// Four parts, each on its own simulators: a prompt module with a fixed pattern, a silent one, one
// where a report races each query, and a module replying late; nothing is reported unless all four
// pass.
bool benchFullRead(const BenchPlan &plan, Report &report, std::string &error)
{
    std::vector<double> medians, slowest, connects, wrongReads, silentMedians;
    for (int run = 0; run < plan.readRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {"--pattern", kPattern}, SimulatorProcess::Log::None, error))
            return false;
        // Read once per run; the pattern does not change, so every later read and reconnect is
        // checked against this string.
        const std::optional<QString> inputs = sim.state();
        if (!inputs) {
            error = "the simulator gave no state";
            return false;
        }
        Module1 library(QUARN_LIBRARY_PATH);
        CountingPanel panel;
        InputMonitor monitor(library, &panel);
        if (!openOnSimulator(sim, monitor, error))
            return false;

        std::vector<double> reads;
        int wrong = 0;
        for (int read = 0; read < plan.promptReadsPerRun; ++read) {
            reads.push_back(timeMs([&] { monitor.ReadInputs(); }));
            // A read counts as wrong once, however many of its inputs differ.
            wrong += mismatches(monitor.inputState(), *inputs) != 0 ? 1 : 0;
        }
        std::vector<double> connectTimes;
        // Each reconnect closes first, so the timed call is the open alone, including its full
        // read, and the state it leaves is checked like a read.
        for (int connect = 0; connect < kConnectsPerRun; ++connect) {
            monitor.closePort();
            bool opened = false;
            // The open's result leaves the lambda through opened, since timeMs returns only the
            // duration.
            connectTimes.push_back(timeMs([&] { opened = openOnSimulator(sim, monitor, error); }));
            if (!opened)
                return false;
            wrong += mismatches(monitor.inputState(), *inputs) != 0 ? 1 : 0;
        }
        monitor.closePort();
        medians.push_back(median(reads));
        slowest.push_back(maximum(reads));
        connects.push_back(median(connectTimes));
        // Holds wrong prompt reads and wrong reconnects together, so it ranges from 0 to
        // promptReadsPerRun + kConnectsPerRun per run.
        wrongReads.push_back(wrong);
    }

    for (int run = 0; run < plan.readRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {"--silent"}, SimulatorProcess::Log::None, error))
            return false;
        Module1 library(QUARN_LIBRARY_PATH);
        CountingPanel panel;
        InputMonitor monitor(library, &panel);
        std::vector<double> reads;
        // openPort runs the first full read; the timed ones follow it.
        if (!openOnSimulator(sim, monitor, error))
            return false;
        for (int read = 0; read < plan.silentReadsPerRun; ++read)
            reads.push_back(timeMs([&] { monitor.ReadInputs(); }));
        monitor.closePort();
        silentMedians.push_back(median(reads));
    }

    // A report racing each query: the input changes as the query comes and
    // its report goes out just before the reply.
    std::vector<double> raceMedians, raceSlowest, raceWrong, raceUnknown;
    for (int run = 0; run < plan.readRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {"--pattern", kPattern}, SimulatorProcess::Log::None, error))
            return false;
        Module1 library(QUARN_LIBRARY_PATH);
        CountingPanel panel;
        InputMonitor monitor(library, &panel);
        if (!openOnSimulator(sim, monitor, error))
            return false;
        std::vector<double> reads;
        int wrong = 0;
        int unknownGroups = 0;
        for (int round = 0; round < plan.raceRoundsPerRun; ++round) {
            // Arms one race per group; the second number steps through that group's inputs from
            // round to round: group 0 gives 1 to 8, group 3 only 25 to 30 because of round % 6,
            // and group 2 in round 10 gives 16 + 1 + 2 = 19. These run one above the zero-based
            // indices checked below.
            for (int group = 0; group < 4; ++group)
                sim.command(QStringLiteral("race 0x2%1 %2")
                                .arg(group)
                                .arg(8 * group + 1 + round % (group == 3 ? 6 : 8))
                                .toUtf8());
            // The commands are taken in order: armed once the state comes.
            if (!sim.state()) {
                error = "the simulator gave no state";
                return false;
            }
            // Timed only after the state reply, which is the barrier showing the four race
            // commands were taken.
            reads.push_back(timeMs([&] { monitor.ReadInputs(); }));
            // Asked after ReadInputs, so the changes the races made are in the state the read is
            // compared with.
            const std::optional<QString> inputs = sim.state();
            if (!inputs) {
                error = "the simulator gave no state";
                return false;
            }
            for (int group = 0; group < 4; ++group) {
                bool unknown = false;
                // The min stops the last group at index 29, so group 3 checks six inputs, not
                // eight.
                for (int input = 8 * group; input < std::min(8 * group + 8, 30); ++input) {
                    const kv17::InputValue value = monitor.value(input);
                    // An Unknown input is never counted wrong; instead it marks its group, and a
                    // group counts once however many of its inputs stay unknown.
                    unknown = unknown || value == kv17::InputValue::Unknown;
                    if (value != kv17::InputValue::Unknown &&
                        (value == kv17::InputValue::On) != ((*inputs)[input] == '1'))
                        ++wrong;
                }
                unknownGroups += unknown ? 1 : 0;
            }
        }
        monitor.closePort();
        raceMedians.push_back(median(reads));
        raceSlowest.push_back(maximum(reads));
        raceWrong.push_back(wrong);
        raceUnknown.push_back(unknownGroups);
    }

    // Slow modules: replies 50 ms late, within the reply wait, and 130 ms
    // late, after it.
    std::vector<double> slowMedians, lateMedians, lateKnown;
    for (int run = 0; run < plan.readRuns; ++run) {
        // Each run starts two simulators, one per delay: 50 ms falls inside kReplyWait and 130 ms
        // after it.
        for (const char *delay : {"50", "130"}) {
            SimulatorProcess sim;
            if (!startSimulator(sim, {"--pattern", kPattern, "--reply-delay", delay},
                                SimulatorProcess::Log::None, error))
                return false;
            Module1 library(QUARN_LIBRARY_PATH);
            CountingPanel panel;
            InputMonitor monitor(library, &panel);
            if (!openOnSimulator(sim, monitor, error))
                return false;
            std::vector<double> reads;
            for (int read = 0; read < plan.slowReadsPerRun; ++read)
                reads.push_back(timeMs([&] { monitor.ReadInputs(); }));
            // Counted after the timed reads; for the 130 ms module this count feeds a row held to
            // at most 0 known inputs.
            int known = 0;
            for (int input = 0; input < kv17::kInputCount; ++input)
                known += monitor.value(input) != kv17::InputValue::Unknown ? 1 : 0;
            monitor.closePort();
            (std::string(delay) == "50" ? slowMedians : lateMedians).push_back(median(reads));
            // The line above picks the median's vector by the delay string; the known count is
            // kept only for the 130 ms module.
            if (std::string(delay) == "130")
                lateKnown.push_back(known);
        }
    }

    const std::string section = "full read";
    const int n = plan.promptReadsPerRun;
    report.add({section, formatted("prompt module, ReadInputs: median of %d (ms)", n), medians, 2,
                Target::atMost(150)});
    report.add(
        {section, formatted("prompt module, ReadInputs: slowest of %d (ms)", n), slowest, 2, {}});
    report.add({section,
                formatted("prompt module, connect (OPENCOM + full read): median of %d (ms)",
                          kConnectsPerRun),
                connects,
                2,
                {}});
    report.add({section, "prompt module: reads not matching the module's inputs", wrongReads, 0,
                Target::atMost(0)});
    report.add({section,
                formatted("silent module, ReadInputs: median of %d (ms)", plan.silentReadsPerRun),
                silentMedians,
                1,
                {}});
    const int rounds = plan.raceRoundsPerRun;
    report.add({section,
                formatted("report racing each query, ReadInputs: median of %d (ms)", rounds),
                raceMedians,
                1,
                {}});
    report.add({section,
                formatted("report racing each query, ReadInputs: slowest of %d (ms)", rounds),
                raceSlowest,
                1,
                {}});
    report.add({section,
                formatted("report racing each query: wrong input states in %d reads", rounds),
                raceWrong, 0, Target::atMost(0)});
    report.add({section,
                formatted("report racing each query: groups left unknown of %d", 4 * rounds),
                raceUnknown,
                0,
                {}});
    report.add({section,
                formatted("module 50 ms slow, ReadInputs: median of %d (ms)", plan.slowReadsPerRun),
                slowMedians,
                1,
                {}});
    report.add(
        {section,
         formatted("module 130 ms slow, ReadInputs: median of %d (ms)", plan.slowReadsPerRun),
         lateMedians,
         1,
         {}});
    report.add({section, "module 130 ms slow: inputs known (never a late reply taken)", lateKnown,
                0, Target::atMost(0)});
    return true;
}

// Floods the monitor with reports for floodTime while ticking it on the window's schedule, then
// drains the line and compares what the simulator says it sent with the panel's updates and final
// state. Each run seeds the simulator with run + 1, so runs differ from one another but repeat
// from one benchmark to the next.
bool benchFlood(const BenchPlan &plan, Report &report, std::string &error)
{
    std::vector<double> sent, applied, lost, wrongInputs, longest, longestBytes, boundTicks,
        blockedShare, tickCounts;
    for (int run = 0; run < plan.floodRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {"--seed", QString::number(run + 1)}, SimulatorProcess::Log::None,
                            error))
            return false;
        Module1 library(QUARN_LIBRARY_PATH);
        CountingLink link(library);
        CountingPanel panel;
        InputMonitor monitor(link, &panel);
        // The full read first, on a quiet line, so that no report is taken for a reply.
        if (!openOnSimulator(sim, monitor, error))
            return false;
        // Drains whatever is left after the open, then zeroes the panel's count, so the updates
        // counted from here on come from the flood alone.
        monitor.drainStateReports();
        panel.updates = 0;

        std::vector<double> ticks, bytesPerTick;
        // Pushes to ticks and bytesPerTick together, so index i in one matches index i in the
        // other; longestBytes relies on this.
        auto tick = [&] {
            const uint64_t before = link.bytesRead;
            ticks.push_back(timeMs([&] { monitor.drainStateReports(); }));
            bytesPerTick.push_back(static_cast<double>(link.bytesRead - before));
        };

        sim.command("flood on");
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + plan.floodTime;
        // As the window's timer: every interval from the last due time, or at
        // once when the tick before ran past it.
        Clock::time_point due = start + kv17::kPollInterval;
        // If the interval were 100 ms: woken at 350 for a due time of 300, the next due is 400;
        // woken at 520 for 400, the next due would be 500, which is already past, so it becomes
        // 620 rather than firing at once.
        while (due < end) {
            std::this_thread::sleep_until(due);
            const Clock::time_point now = Clock::now();
            due += kv17::kPollInterval;
            if (due < now)
                due = now + kv17::kPollInterval;
            tick();
        }
        // Wall time of the flood, including its last tick; floodTicks marks where flood ticks end
        // and drain ticks begin.
        const double floodMs = millisecondsSince(start);
        const size_t floodTicks = ticks.size();
        sim.command("flood off");

        // Take everything the simulator has sent: a tick that finds nothing
        // means the line is empty, and the stats then count the last byte.
        std::optional<SimulatorProcess::Counters> counters;
        // Each attempt reads the stats, ticks until one tick takes no byte, and reads the stats
        // again; an unchanged "sent" means nothing arrived during the drain, so counters match
        // everything the monitor took. After five attempts the last counters are used as they
        // stand.
        for (int attempt = 0; attempt < 5; ++attempt) {
            counters = sim.stats();
            do
                tick();
            while (bytesPerTick.back() != 0);
            const std::optional<SimulatorProcess::Counters> again = sim.stats();
            if (counters && again && counters->value("sent") == again->value("sent"))
                break;
        }
        const std::optional<QString> inputs = sim.state();
        monitor.closePort();
        if (!counters || !inputs) {
            error = "the simulator gave no stats or state after the flood";
            return false;
        }

        const double reports = counters->value("reports");
        sent.push_back(reports);
        applied.push_back(static_cast<double>(panel.updates));
        // Reports minus setChecked calls since the reset; for example, 12000 sent against 11998
        // updates gives 2 lost.
        lost.push_back(reports - static_cast<double>(panel.updates));
        wrongInputs.push_back(mismatches(monitor.inputState(), *inputs));
        // ticks also holds the drain ticks after the flood, so the longest tick and the bound
        // count cover them too; the do-while ticks at least once, so ticks is never empty here.
        const auto longestTick = std::max_element(ticks.begin(), ticks.end());
        longest.push_back(*longestTick);
        longestBytes.push_back(bytesPerTick[longestTick - ticks.begin()]);
        // Counts the ticks that took exactly kMaxBytesPerTick bytes.
        boundTicks.push_back(static_cast<double>(
            std::count(bytesPerTick.begin(), bytesPerTick.end(), kv17::kMaxBytesPerTick)));
        // Sums only the flood's ticks; for example, 600 ticks of 0.5 ms over a 30000 ms flood give
        // 1 percent.
        double blocked = 0;
        for (size_t i = 0; i < floodTicks; ++i)
            blocked += ticks[i];
        blockedShare.push_back(100.0 * blocked / floodMs);
        tickCounts.push_back(static_cast<double>(floodTicks));
    }

    // The section is named after the flood length, for example "flood 30s".
    const std::string section =
        formatted("flood %llds", static_cast<long long>(plan.floodTime.count()));
    report.add({section, "reports sent (simulator's stats)", sent, 0, {}});
    report.add({section, "reports applied (indicator updates)", applied, 0, {}});
    report.add({section, "reports lost (sent - applied)", lost, 0, Target::atMost(0)});
    report.add({section, "inputs shown differently from the simulator's at the end", wrongInputs, 0,
                Target::atMost(0)});
    report.add({section, "longest single tick (ms)", longest, 1, Target::atMost(50)});
    report.add({section, "bytes taken by the longest tick", longestBytes, 0, {}});
    report.add({section,
                formatted("ticks that stopped at the %d-byte bound", kv17::kMaxBytesPerTick),
                boundTicks,
                0,
                {}});
    report.add({section, "ticks during the flood", tickCounts, 0, {}});
    report.add({section, "share of the flood the window was blocked (%)", blockedShare, 1, {}});
    return true;
}

} // namespace bench
