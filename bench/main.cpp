// kv17-bench: measures kv17 against kv17-sim on a pseudo-terminal and prints
// one table with the targets. It reports, it does not judge: the exit status
// is 0 whatever the figures, and 1 only when a section could not be run.
#include "BenchPlan.h"
#include "MonitorBench.h"
#include "ProgramBench.h"
#include "Report.h"
#include "SessionBench.h"
#include "SoakBench.h"
#include "StartupProbe.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// Printed whole on --help to stdout, and after the error message to stderr for a bad command line.
const char *const kUsage =
    "Usage: kv17-bench [--quick | --soak MINUTES]\n"
    "Runs the real libquarn.so, the monitor logic and the kv17 program (offscreen)\n"
    "against kv17-sim and prints one markdown table: each figure as min / median /\n"
    "max over the runs, with its target and PASS or MISS.\n"
    "  (none)          the full set, a few minutes\n"
    "  --quick         a short smoke run: fewer runs, a 5 s flood\n"
    "  --soak MINUTES  only the soak: the program under a line-rate flood for\n"
    "                  MINUTES (10 is the usual), resident memory at start and end\n"
    "Exit status 0 whatever the figures; 1 when a section could not run; 2 for a bad\n"
    "command line.\n";

// The path of this executable, handed to the start-up section, which starts this benchmark again
// as the probe; an empty string when /proc/self/exe cannot be read.
std::string selfPath()
{
    char path[4096];
    // readlink writes no terminating null byte, so the string is built from the returned length,
    // and a result of -1 gives the empty string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Writes the title line and the machine line (kernel name and release, CPUs online, build type),
// flushed so the header is out before sections that can run for minutes.
void printHeader(const char *mode)
{
    // Zeroed first, so the fields print as empty strings if uname fails, since its result is not
    // checked.
    utsname system{};
    uname(&system);
    std::printf("# kv17-bench (%s)\n\n", mode);
    std::printf("Machine: %s %s, %u CPUs online. Build: %s.\n\n", system.sysname, system.release,
                std::thread::hardware_concurrency(), KV17_BUILD_TYPE);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The start-up section runs this same binary with kStartupProbeOption first; that case is
    // taken before the option loop, so the probe's arguments are never judged as benchmark
    // options.
    if (argc >= 2 && std::strcmp(argv[1], kStartupProbeOption) == 0)
        return runStartupProbe(argc, argv);

    bool quick = false;
    // Zero means no soak; any value above zero selects the soak-only run instead of the full or
    // quick set.
    double soakMinutes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--quick") {
            quick = true;
        } else if (option == "--soak" && i + 1 < argc) {
            char *end = nullptr;
            soakMinutes = std::strtod(argv[++i], &end);
            // end must reach the string's end, so "10m" is refused; !(x > 0) refuses 0, negatives
            // and NaN, and an empty argument parses as 0 and is refused too.
            if (*end != '\0' || !(soakMinutes > 0)) {
                std::fprintf(stderr, "kv17-bench: --soak wants minutes above 0\n%s", kUsage);
                return 2;
            }
        } else if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kv17-bench: unknown option %s\n%s", option.c_str(), kUsage);
            return 2;
        }
    }
    // Checked after the loop, so the conflict is caught whichever order the two options come in.
    if (quick && soakMinutes > 0) {
        std::fprintf(stderr, "kv17-bench: --quick and --soak do not go together\n");
        return 2;
    }

    // Made only after the command line is accepted, so --help and the error paths return without
    // it.
    QCoreApplication app(argc, argv);
    Report report;
    bool ranAll = true;
    // Runs one section: its name goes to stderr as progress, keeping stdout for the table; a false
    // return logs the section's error text and clears ranAll, and the sections after it still run.
    auto runSection = [&](const char *name, const std::function<bool(std::string &)> &section) {
        std::fprintf(stderr, "kv17-bench: %s...\n", name);
        std::string error;
        if (!section(error)) {
            std::fprintf(stderr, "kv17-bench: %s could not run: %s\n", name, error.c_str());
            ranAll = false;
        }
    };

    if (soakMinutes > 0) {
        // Minutes to whole seconds, the fraction cut off: 10 gives 600 s, 1.25 gives 75 s.
        const auto duration = std::chrono::seconds(static_cast<long long>(soakMinutes * 60));
        printHeader("soak");
        runSection("soak", [&](std::string &error) { return benchSoak(duration, report, error); });
        report.note("Soak: the kv17 program (offscreen) on kv17-sim, which sends random state "
                    "reports at 960 bytes/s for the whole time; memory from /proc/<pid>/status.");
    } else {
        // Every section below takes this one plan, so --quick shortens all of them alike.
        const BenchPlan plan = quick ? BenchPlan::quick() : BenchPlan();
        printHeader(quick ? "quick" : "full");
        runSection("idle tick",
                   [&](std::string &error) { return benchIdleTick(plan, report, error); });
        runSection("full read",
                   [&](std::string &error) { return benchFullRead(plan, report, error); });
        runSection("flood", [&](std::string &error) { return benchFlood(plan, report, error); });
        runSection("session idle",
                   [&](std::string &error) { return benchSessionIdle(plan, report, error); });
        runSection("full read, event loop", [&](std::string &error) {
            return benchFullReadEventLoop(plan, report, error);
        });
        runSection("arrival stamps",
                   [&](std::string &error) { return benchStampError(plan, report, error); });
        runSection("program CPU and memory",
                   [&](std::string &error) { return benchProgramCpu(plan, report, error); });
        runSection("start-up", [&](std::string &error) {
            // selfPath() is read when this section runs; an empty path is passed on as it is.
            return benchStartup(plan, selfPath(), report, error);
        });
        // These notes are added whether or not the sections above could run.
        report.note("Idle tick, full read and flood run in this process: the real libquarn.so "
                    "through Module1 and "
                    "InputMonitor, the indicators replaced by a counter. A tick is one "
                    "drainStateReports(), the call the window's Timer1 makes.");
        report.note("Idle tick: real and fixed-wait ticks alternate on one open port with "
                    "nothing waiting; the fixed-wait link repeats the real READBYTE until a "
                    "byte comes or 100 ms have passed.");
        report.note("Flood: the simulator floods at 960 bytes/s while ticks come every 500 ms "
                    "as the window's timer gives them (at once when the one before ran late); "
                    "after 'flood off' ticks run until one finds nothing, then stats and state.");
        report.note("Session idle: PortSession on the real libquarn.so, connected to a quiet "
                    "simulator; CPU from utime+stime of this process, wake-ups from its "
                    "voluntary context switches, over the whole window; once with no ticks "
                    "(only the port's descriptor is watched), once ticked every 500 ms as the "
                    "window's Timer1 does.");
        report.note("Arrival stamps: the simulator floods at 960 bytes/s and logs each byte "
                    "it sends on the monotonic clock; each change the session reports is "
                    "matched with the report that made it, error = stamp - send time.");
        report.note(
            "Program and start-up: the kv17 program with QT_QPA_PLATFORM=offscreen; CPU from "
            "utime+stime in /proc/<pid>/stat (10 ms resolution). Start-up 'probe' rows: "
            "this benchmark started again as a process that builds QApplication + Form1, "
            "runs load() and show() and waits with QTest::qWaitForWindowExposed; 'kv17' "
            "row: the real program, until the simulator logs its 4th reply.");
    }
    std::printf("\n");
    report.print();
    // A section that could not run outranks the marks: INCOMPLETE is shown even when every row
    // that was filled passed.
    std::printf("\nMarks judge the worst run (max, or min for a lower bound). Result: %s\n",
                !ranAll              ? "INCOMPLETE (a section could not run)"
                : report.allPassed() ? "all targets met"
                                     : "some targets missed");
    // Only ranAll sets the status: missed targets still give 0.
    return ranAll ? 0 : 1;
}
