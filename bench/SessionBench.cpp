/*
 * Benchmark sections that drive a kv17::PortSession on the library against a freshly started
 * simulator and add their figures to the Report. QUARN_COM1 is set to the simulator's terminal
 * before each connect. The idle section measures this process's own CPU time and voluntary context
 * switches while the session waits. The full-read section records a LoopProbe around each full
 * read. The stamp section matches the simulator's sent bytes against the stamps the session gives
 * its changes. Each section returns false with error set at the first failure, keeping any rows it
 * added in earlier passes.
 */
#include "SessionBench.h"

#include "ProcessInfo.h"
#include "ProgramProcess.h"
#include "Statistics.h"

#include <ArrivalTiming.h>
#include <LoopProbe.h>
#include <Module1.h>
#include <PortSession.h>

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace bench {

namespace {

// A session connected to the simulator's terminal, ticked as the window's
// Timer1 ticks it when tickInterval is above zero.
struct ConnectedSession
{
    // Declared before session because the session holds it; members are destroyed in reverse
    // order, so the session goes first.
    Module1 library{QUARN_LIBRARY_PATH};
    kv17::PortSession session{library};
    // Declared last, so it is destroyed before the destructor body's close() runs and before the
    // session it ticks.
    QTimer ticks;

    bool connect(const SimulatorProcess &sim, std::chrono::milliseconds tickInterval,
                 std::string &error)
    {
        ::setenv("QUARN_COM1", sim.terminal().toLocal8Bit().constData(), 1);
        if (!session.connectTo(0, false)) {
            error = "the session did not open the simulator's terminal: " + session.reason();
            return false;
        }
        // qWaitFor keeps processing events while it polls, for up to 10000 ms, so the full read
        // can run from the event loop until the state leaves Reading.
        if (!QTest::qWaitFor(
                [this] { return session.state() != kv17::PortSession::State::Reading; }, 10000)) {
            error = "the full read did not end";
            return false;
        }
        // A zero interval gives the bytes-only mode: no timer is connected.
        if (tickInterval.count() > 0) {
            ticks.setInterval(tickInterval);
            QObject::connect(&ticks, &QTimer::timeout, &session, &kv17::PortSession::tick);
            ticks.start();
        }
        return true;
    }
    ~ConnectedSession() { session.close(); }
};

// Unlike sleeping, a nested event loop lets the session's I/O, timers and signals run during the
// wait; the single shot quits it after the given time.
void runEventsFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

bool benchSessionIdle(const BenchPlan &plan, Report &report, std::string &error)
{
    // The session runs inside this process, so this process's own figures are what is measured.
    const pid_t self = ::getpid();
    for (const bool ticking : {false, true}) {
        std::vector<double> cpu, wakeups;
        for (int run = 0; run < plan.idleRuns; ++run) {
            // A new simulator for each run, ended when the iteration ends.
            SimulatorProcess sim;
            if (!startSimulator(sim, {}, SimulatorProcess::Log::None, error))
                return false;
            ConnectedSession connected;
            if (!connected.connect(
                    sim, ticking ? kv17::kPollInterval : std::chrono::milliseconds{0}, error))
                return false;
            const auto cpuBefore = cpuSeconds(self);
            // voluntary_ctxt_switches counts each time the process gave up the CPU to wait, which
            // is used here as the wake-up count.
            const auto switchesBefore = statusKilobytes(self, "voluntary_ctxt_switches");
            runEventsFor(plan.idleTime);
            const auto cpuAfter = cpuSeconds(self);
            const auto switchesAfter = statusKilobytes(self, "voluntary_ctxt_switches");
            if (!cpuBefore || !cpuAfter || !switchesBefore || !switchesAfter) {
                error = "cannot read this process's CPU time or context switches";
                return false;
            }
            const double seconds = std::chrono::duration<double>(plan.idleTime).count();
            // Example: 0.03 s of CPU over a 10 s idle time gives 0.3 %; 8 switches over that time
            // give 0.8 wake-ups a second.
            cpu.push_back((*cpuAfter - *cpuBefore) / seconds * 100.0);
            wakeups.push_back((*switchesAfter - *switchesBefore) / seconds);
        }
        const char *mode = ticking ? "with Timer1's ticks" : "bytes only, no ticks";
        // Only the bytes-only mode carries targets (0.5 % CPU and 1 wake-up a second); the ticking
        // mode is reported without one.
        report.add({"session idle",
                    formatted("CPU %% over %lld s, %s",
                              static_cast<long long>(plan.idleTime.count()), mode),
                    cpu, 2, ticking ? Target::none() : Target::atMost(0.5)});
        report.add({"session idle", formatted("wake-ups per second, %s", mode), wakeups, 1,
                    ticking ? Target::none() : Target::atMost(1.0)});
    }
    return true;
}

bool benchFullReadEventLoop(const BenchPlan &plan, Report &report, std::string &error)
{
    for (const bool silent : {true, false}) {
        std::vector<double> holds, reads;
        // One simulator and one session serve every read in a mode, and the session reconnects on
        // each run.
        SimulatorProcess sim;
        const QStringList options =
            silent ? QStringList{"--silent"} : QStringList{"--pattern", "0x2D0FC35A"};
        if (!startSimulator(sim, options, SimulatorProcess::Log::None, error))
            return false;
        ::setenv("QUARN_COM1", sim.terminal().toLocal8Bit().constData(), 1);
        Module1 library{QUARN_LIBRARY_PATH};
        kv17::PortSession session{library};
        for (int run = 0; run < plan.silentReadsPerRun; ++run) {
            // Started before connectTo, so the work of the connect itself falls inside the probe's
            // figures.
            LoopProbe probe;
            probe.start();
            if (!session.connectTo(0, run > 0)) {
                error = "the session did not open the simulator's terminal: " + session.reason();
                return false;
            }
            if (!QTest::qWaitFor(
                    [&] { return session.state() != kv17::PortSession::State::Reading; }, 10000)) {
                error = "the full read did not end";
                return false;
            }
            // elapsed() is read before stop() ends the probe.
            reads.push_back(probe.elapsed());
            holds.push_back(probe.stop());
        }
        session.close();
        const char *module = silent ? "silent module" : "prompt module";
        // Under the worst-run rule, every single read must hold the loop for 20 ms or less.
        report.add({"full read, event loop", formatted("%s: longest hold of the loop (ms)", module),
                    holds, 2, Target::atMost(20)});
        report.add({"full read, event loop", formatted("%s: connect to read done (ms)", module),
                    reads, 1, Target::none()});
    }
    return true;
}

bool benchStampError(const BenchPlan &plan, Report &report, std::string &error)
{
    // One value per run for each figure; the table then shows min, median and max of these per-run
    // values.
    std::vector<double> medians, p99s, worsts, counts;
    for (int run = 0; run < plan.floodRuns; ++run) {
        SimulatorProcess sim;
        if (!startSimulator(sim, {}, SimulatorProcess::Log::Kept, error))
            return false;
        ConnectedSession connected;
        // Ticked at kPollInterval, the same interval the window's Timer1 uses.
        if (!connected.connect(sim, kv17::kPollInterval, error))
            return false;
        // Each input's state after the full read and before the flood, given to errorsMs together
        // with the bytes and the changes.
        std::array<int, 30> known{};
        for (int input = 0; input < 30; ++input)
            known[static_cast<size_t>(input)] =
                connected.session.value(input) == kv17::InputValue::On;
        std::vector<ArrivalTiming::Stamped> changes;
        QObject::connect(&connected.session, &kv17::PortSession::inputChanged,
                         [&changes](const kv17::InputChange &change) {
                             // The monotonic stamp is turned into seconds since its clock's epoch
                             // as a double.
                             changes.push_back({change.input, change.on,
                                                std::chrono::duration<double>(
                                                    change.stamp.monotonic.time_since_epoch())
                                                    .count()});
                         });
        // Bytes sent before the flood are counted here and erased after it, so only the flood's
        // bytes are compared.
        const size_t sentBefore = sim.sentBytes().size();
        sim.command("flood on");
        runEventsFor(plan.floodTime);
        sim.command("flood off");
        // An extra second after flood off lets the last bytes arrive and be stamped.
        runEventsFor(std::chrono::milliseconds{1000});

        std::vector<SimulatorProcess::SentByte> sent = sim.sentBytes();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
        const std::vector<double> errors = ArrivalTiming::errorsMs(sent, changes, known);
        // An empty list means no change was matched to a sent report, which fails the section.
        if (errors.empty()) {
            error = "the changes did not match the reports sent";
            return false;
        }
        medians.push_back(median(errors));
        p99s.push_back(percentile(errors, 99));
        worsts.push_back(maximum(errors));
        counts.push_back(static_cast<double>(errors.size()));
    }
    report.add({"arrival stamps", "stamp error under a flood, median (ms)", medians, 2,
                Target::atMost(20)});
    report.add(
        {"arrival stamps", "stamp error under a flood, p99 (ms)", p99s, 2, Target::atMost(20)});
    report.add(
        {"arrival stamps", "stamp error under a flood, worst (ms)", worsts, 2, Target::none()});
    report.add({"arrival stamps", "changes matched per run", counts, 0, Target::none()});
    return true;
}

} // namespace bench
