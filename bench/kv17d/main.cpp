// kv17d-bench: figures of kv17d against kv17-sim and a mosquitto of its own.
// Latency from the simulator's send of a state report to a subscriber's
// receipt of its event (median, p99, worst), idle and under a report flood at
// line rate with QoS 1 (and whether anything was lost or reordered); CPU and
// memory of kv17d idle and under the flood; eight instances at once; the time
// from a broker restart to every state republished. The simulator's log gives
// its send times on the monotonic clock it shares with this program. Not a
// test: run it by hand (kv17d-bench, or kv17d-bench --quick for a short flood;
// --modbus for the Modbus TCP figures alone, see ModbusBench.h).
#include "Kv17dProcess.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "SimulatorProcess.h"

#include "ModbusBench.h"
#include "SimulatorLog.h"

#include "../ProcessInfo.h"
#include "../Statistics.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using bench::Clock;
using bench::SentReport;
using bench::sentReports;
using bench::simulatorStart;

namespace {

// Default time limit of waitFor, used for every wait in this program.
constexpr auto kWait = std::chrono::seconds(20);

struct LatencyResult
{
    std::vector<double> milliseconds;
    // Number of reports that changed an input, each of which should give one event.
    size_t expected = 0;
    size_t received = 0;
    size_t mismatched = 0; // lost, extra or out of order
};

// Matches each report that changed an input (a report repeating the known
// state gives no event) with the next event, in order.
LatencyResult match(const std::vector<SentReport> &reports, const QString &initialState,
                    const QList<ReceivedMessage> &events)
{
    // Precondition: initialState has a character for every input that appears in the reports.
    LatencyResult result;
    QString state = initialState;
    // Holds pointers into reports, which the caller keeps alive for the whole call.
    std::vector<const SentReport *> changes;
    // Tracks the state from initialState. Starting with input 3 off, reports "3 on, 3 on, 3 off"
    // give two changes, because the repeated report is dropped.
    for (const SentReport &report : reports) {
        const QChar now = report.on ? '1' : '0';
        if (state[report.input - 1] != now) {
            state[report.input - 1] = now;
            changes.push_back(&report);
        }
    }
    result.expected = changes.size();
    result.received = static_cast<size_t>(events.size());
    // The i-th change is matched with the i-th event, so a single lost event shifts every later
    // pair, and those pairs count as mismatched too.
    for (size_t i = 0; i < std::min(changes.size(), result.received); ++i) {
        const QJsonObject event = QJsonDocument::fromJson(events[qsizetype(i)].payload).object();
        // Any state other than "ON" counts as off. A payload that fails to parse gives an empty
        // object, so input 0, and counts as mismatched.
        if (event["input"].toInt() != changes[i]->input ||
            (event["state"].toString() == "ON") != changes[i]->on) {
            ++result.mismatched;
            continue;
        }
        // Latency runs from the simulator's send time to the event's arrival, and only for pairs
        // that match.
        result.milliseconds.push_back(
            bench::millisecondsSince(changes[i]->sent, events[qsizetype(i)].arrived));
    }
    // Adds the difference in counts: 200 changes and 198 events add 2 on top of the mismatched
    // pairs.
    result.mismatched += result.expected > result.received ? result.expected - result.received
                                                           : result.received - result.expected;
    return result;
}

void printLatency(const char *what, const LatencyResult &result)
{
    std::printf("%-44s median %6.2f ms  p99 %6.2f ms  worst %7.2f ms  (%zu events, %zu lost, "
                "extra or out of order)\n",
                what, bench::median(result.milliseconds),
                bench::percentile(result.milliseconds, 99), bench::maximum(result.milliseconds),
                result.received, result.mismatched);
}

// Checks the condition, then the deadline, then sleeps 10 ms on the calling thread. It returns
// false only after the deadline has passed with the condition still false.
bool waitFor(const std::function<bool()> &condition, std::chrono::seconds timeout = kWait)
{
    const Clock::time_point end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Builds a 30-character string in the simulator's state format from the last value on each input
// topic. A value of "ON" gives '1', no value yet gives '-', and any other value gives '0'.
QString states(const MqttSubscriber &subscriber, const QString &module)
{
    QString text;
    for (int input = 1; input <= 30; ++input) {
        const auto last = subscriber.last(QString("kv17/%1/input/%2").arg(module).arg(input));
        text += !last ? '-' : *last == "ON" ? '1' : '0';
    }
    return text;
}

struct Instance
{
    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<Kv17dProcess> kv17d;
    QString module;
};

// Starts the simulator, then a kv17d at QoS 1 with its port 1 on the simulator's terminal. It
// waits up to kWait for status "online" and for the retained states to equal the simulator's.
// Returns false on a failed start or a timeout, leaving any started processes in instance.
bool startInstance(Instance &instance, int brokerPort, const QString &module,
                   const QStringList &simOptions, MqttSubscriber &subscriber)
{
    instance.module = module;
    instance.sim = std::make_unique<SimulatorProcess>();
    if (!instance.sim->start(simOptions))
        return false;
    instance.kv17d = std::make_unique<Kv17dProcess>();
    instance.kv17d->setPort(1, instance.sim->terminal());
    if (!instance.kv17d->start(Kv17dProcess::configuration(brokerPort, module, "qos = 1\n")))
        return false;
    return waitFor([&] {
        return subscriber.last("kv17/" + module + "/status").value_or("") == "online" &&
               states(subscriber, module) == instance.sim->state().value_or("");
    });
}

int fail(const char *what)
{
    std::fprintf(stderr, "kv17d-bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // --modbus runs only the Modbus benchmark and returns its exit code; --quick shortens the
    // timed phases.
    const bool quick = application.arguments().contains("--quick");
    if (application.arguments().contains("--modbus"))
        return runModbusBench(quick);
    const auto floodTime = std::chrono::seconds(quick ? 10 : 60);

    MosquittoBroker broker;
    if (!broker.start())
        return fail(qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    if (!subscriber.start(broker.port()))
        return fail("the subscriber did not connect");

    std::printf("kv17d-bench: kv17d, kv17-sim and mosquitto on this machine (%d cores)\n",
                static_cast<int>(std::thread::hardware_concurrency()));

    // One instance: idle, then changes one by one, then a flood.
    Instance one;
    if (!startInstance(one, broker.port(), "bench-1", {"--seed", "7"}, subscriber))
        return fail("kv17d did not publish the module");
    const pid_t pid = static_cast<pid_t>(one.kv17d->pid());
    const auto simStart = simulatorStart(*one.sim);
    if (!simStart)
        return fail("no clock of the simulator");

    // The 2 s pause keeps kv17d's startup work out of the 30 s idle window.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idleCpuStart = bench::cpuSeconds(pid).value_or(0);
    const Clock::time_point idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // CPU seconds over wall seconds, times 100, like every CPU figure here.
    const double idleCpu = 100.0 * (bench::cpuSeconds(pid).value_or(0) - idleCpuStart) /
                           (bench::millisecondsSince(idleStart) / 1000.0);
    std::printf("%-44s CPU %.2f %%  RSS %.0f kB\n", "one kv17d idle (30 s)", idleCpu,
                bench::statusKilobytes(pid, "VmRSS").value_or(0));

    const QString eventTopic = "kv17/bench-1/event";
    {
        // Clearing first makes the event count and messagesOn cover only the toggles that follow.
        subscriber.clear();
        const QString before = one.sim->state().value_or("");
        const Clock::time_point from = Clock::now();
        // 200 toggles, 25 ms apart, cycle through inputs 1-30, and each one flips its input, so
        // each should give one event.
        for (int i = 0; i < 200; ++i) {
            one.sim->command(QByteArray("toggle ") + QByteArray::number(i % 30 + 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Waits up to kWait for the events; match runs even on a timeout and counts the missing
        // ones.
        waitFor([&] { return subscriber.count(eventTopic) >= 200; });
        printLatency("latency, 200 single changes (QoS 1)",
                     match(sentReports(*one.sim, *simStart, from), before,
                           subscriber.messagesOn(eventTopic)));
    }
    {
        subscriber.clear();
        const QString before = one.sim->state().value_or("");
        const Clock::time_point from = Clock::now();
        const double cpuStart = bench::cpuSeconds(pid).value_or(0);
        one.sim->command("flood on");
        std::this_thread::sleep_for(floodTime);
        one.sim->command("flood off");
        // The CPU window runs from the flood's start to just after "flood off", before the 2 s
        // drain.
        const double cpu = 100.0 * (bench::cpuSeconds(pid).value_or(0) - cpuStart) /
                           (bench::millisecondsSince(from) / 1000.0);
        const double rss = bench::statusKilobytes(pid, "VmRSS").value_or(0);
        const double highWater = bench::statusKilobytes(pid, "VmHWM").value_or(0);
        // Lets events still in flight arrive before they are matched.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::vector<SentReport> reports = sentReports(*one.sim, *simStart, from);
        const LatencyResult result = match(reports, before, subscriber.messagesOn(eventTopic));
        char what[80];
        std::snprintf(what, sizeof what, "latency, flood %lld s (%zu reports, QoS 1)",
                      static_cast<long long>(floodTime.count()), reports.size());
        printLatency(what, result);
        std::printf("%-44s CPU %.2f %%  RSS %.0f kB  peak RSS %.0f kB\n",
                    "one kv17d under the flood", cpu, rss, highWater);
        // The retained states should end equal to the simulator's, whatever events were lost along
        // the way.
        std::printf("%-44s %s\n", "retained states after the flood",
                    states(subscriber, "bench-1") == one.sim->state().value_or("")
                        ? "match the module"
                        : "DIFFER");
    }

    // The broker restarted: from listening again to every state republished.
    {
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            // Three runs, with the broker away 1, 2 and then 3 s.
            broker.stop();
            std::this_thread::sleep_for(std::chrono::seconds(1 + run));
            if (!broker.restart())
                return fail("the broker did not start again");
            // Timing starts once restart returns, so it includes the new subscriber's connect.
            const Clock::time_point restarted = Clock::now();
            // A new subscriber sees only what the restarted broker holds, so its states show what
            // kv17d has republished.
            MqttSubscriber fresh;
            if (!fresh.start(broker.port()))
                return fail("the subscriber did not connect again");
            if (!waitFor([&] {
                    return states(fresh, "bench-1") == one.sim->state().value_or("") &&
                           fresh.last("kv17/bench-1/status").value_or("") == "online";
                }))
                return fail("kv17d did not republish");
            times.push_back(bench::millisecondsSince(restarted));
        }
        std::printf("%-44s %.0f, %.0f, %.0f ms (after 1, 2, 3 s away)\n",
                    "broker restart to all 30 states again", times[0], times[1], times[2]);
        // The main subscriber is reconnected to the restarted broker for the eight-instance run.
        subscriber.stop();
        if (!subscriber.start(broker.port()))
            return fail("the subscriber did not connect again");
    }

    // Eight instances at once, each module changing 20 times a second.
    {
        std::vector<Instance> instances(8);
        // Releases the first instance before the eight instances start.
        one.kv17d.reset();
        one.sim.reset();
        for (int i = 0; i < 8; ++i) {
            if (!startInstance(instances[size_t(i)], broker.port(), QString("bench-8-%1").arg(i),
                               {"--seed", QString::number(100 + i)}, subscriber))
                return fail("one of eight kv17d did not publish its module");
        }
        // Clock origins and states are taken per instance, before the clear and the random
        // changes.
        std::vector<std::optional<Clock::time_point>> starts;
        std::vector<QString> before;
        for (Instance &instance : instances) {
            starts.push_back(simulatorStart(*instance.sim));
            before.push_back(instance.sim->state().value_or(""));
        }
        // Clearing after startup leaves only the events of the timed phase.
        subscriber.clear();
        std::vector<double> cpuStarts;
        for (Instance &instance : instances)
            cpuStarts.push_back(bench::cpuSeconds(pid_t(instance.kv17d->pid())).value_or(0));
        const Clock::time_point from = Clock::now();
        for (Instance &instance : instances)
            instance.sim->command("random 20");
        std::this_thread::sleep_for(std::chrono::seconds(quick ? 5 : 20));
        for (Instance &instance : instances)
            instance.sim->command("random 0");
        // Measured right after "random 0"; every instance's CPU share is divided by these seconds.
        const double seconds = bench::millisecondsSince(from) / 1000.0;
        // Lets events still in flight arrive before they are matched.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The retained states as a newcomer sees them.
        MqttSubscriber retained;
        if (!retained.start(broker.port()))
            return fail("the subscriber did not connect again");
        // Gives the newcomer 1 s to receive the retained messages.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        LatencyResult all;
        double cpu = 0;
        double rss = 0;
        bool statesMatch = true;
        // Each instance is matched against its own log, its own clock origin and its own event
        // topic, and the results are merged.
        for (size_t i = 0; i < instances.size(); ++i) {
            Instance &instance = instances[i];
            const LatencyResult result =
                match(sentReports(*instance.sim, *starts[i], from), before[i],
                      subscriber.messagesOn("kv17/" + instance.module + "/event"));
            all.milliseconds.insert(all.milliseconds.end(), result.milliseconds.begin(),
                                    result.milliseconds.end());
            all.received += result.received;
            all.mismatched += result.mismatched;
            const pid_t instancePid = pid_t(instance.kv17d->pid());
            // CPU and RSS keep the highest value among the eight, not a sum.
            cpu = std::max(
                cpu, 100.0 * (bench::cpuSeconds(instancePid).value_or(0) - cpuStarts[i]) / seconds);
            rss = std::max(rss, bench::statusKilobytes(instancePid, "VmRSS").value_or(0));
            statesMatch = statesMatch &&
                          states(retained, instance.module) == instance.sim->state().value_or("");
        }
        printLatency("latency, 8 instances, 20 changes/s each", all);
        // 240 is 8 modules times 30 inputs; all of them must equal the simulators' states as the
        // newcomer sees them.
        std::printf(
            "%-44s CPU %.2f %%  RSS %.0f kB (the busiest and largest of 8); 240 states %s\n",
            "eight kv17d at once", cpu, rss, statesMatch ? "right" : "WRONG");
    }
    return 0;
}
