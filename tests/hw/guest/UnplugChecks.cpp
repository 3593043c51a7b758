// The adapter unplugged while a port is open on it, then plugged in again:
// one story, in order, each step starting where the one before left off.
#include "GuestLine.h"
#include "quarn.h"

#include <sys/stat.h>
#include <time.h>

namespace hw {

namespace {

using namespace std::chrono_literals;

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool waitForDevice(const char *path, std::chrono::seconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    struct stat status
    {
    };
    while (stat(path, &status) != 0) {
        if (Clock::now() >= deadline)
            return false;
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// The idle read wait at 9600 baud is two character times, about 2 ms: a
// READBYTE that gives -1 in well under that did not wait.
constexpr double kNoWaitMs = 1.0;

Outcome unplugWhileOpen()
{
    std::string errorText;
    if (!openLine(kUsb, "9600,N,8,1", errorText))
        return fail("OPENCOM failed: " + errorText);
    if (Outcome outcome = queriesAnswered(kUsb); !outcome.passed())
        return fail("before the unplug: " + outcome.failure);
    if (LINKSTATE() != 1)
        return fail("before the unplug, LINKSTATE gave " + std::to_string(LINKSTATE()));
    // Still plugged in: an idle READBYTE waits its read wait.
    for (int call = 0; call < 5; ++call) {
        const Clock::time_point idleStart = Clock::now();
        const int value = READBYTE();
        if (value != -1 || millisecondsSince(idleStart) < kNoWaitMs)
            return fail("before the unplug, idle READBYTE " + std::to_string(call) + " gave " +
                        std::to_string(value) + " after " +
                        std::to_string(millisecondsSince(idleStart)) + " ms");
    }

    // Asked for, then READBYTE is called until it returns -1 without waiting.
    // Timed from before the request: the console, the host, QMP and the
    // guest's USB stack are all in the figure.
    const Clock::time_point asked = Clock::now();
    tellHost("unplug");
    double detectedMs = -1;
    while (Clock::now() < asked + 10s) {
        const Clock::time_point start = Clock::now();
        const int value = READBYTE();
        if (value == -1 && millisecondsSince(start) < kNoWaitMs) {
            detectedMs = millisecondsSince(asked);
            break;
        }
    }
    const HostReply unplugged = takeHostReply(15s);
    if (!unplugged.ok)
        return fail("host: " + unplugged.text);
    if (detectedMs < 0)
        return fail("READBYTE still waits 10 s after the unplug");
    reportFigure("usb.unplug_to_detection_ms", detectedMs, "ms");

    // Lost for good: every call returns -1 at once, and costs no CPU to speak
    // of (a READBYTE that spun through its wait would take 2 ms each).
    constexpr int kCalls = 1000;
    const double cpuBefore = cpuMilliseconds();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kCalls; ++i)
        if (READBYTE() != -1)
            return fail("READBYTE returned a byte after the unplug");
    const double wallMs = millisecondsSince(start);
    const double cpuMs = cpuMilliseconds() - cpuBefore;
    reportFigure("usb.readbyte_after_loss_1000_calls_cpu_ms", cpuMs, "ms");
    if (wallMs > kCalls * kNoWaitMs / 2 || cpuMs > kCalls * kNoWaitMs / 2)
        return fail(std::to_string(kCalls) + " calls took " + std::to_string(wallMs) + " ms (" +
                    std::to_string(cpuMs) + " ms CPU); they should return at once");
    return pass();
}

Outcome linkStateLost()
{
    const int state = LINKSTATE();
    return state == -1 ? pass() : fail("LINKSTATE gave " + std::to_string(state));
}

Outcome lastErrorSaysDisconnected()
{
    const std::string expected =
        "COM" + std::to_string(kUsb.port) + " on " + kUsb.device + ": the device was disconnected";
    const std::string reason = LASTERROR();
    return reason == expected
               ? pass()
               : fail("LASTERROR gave \"" + reason + "\", expected \"" + expected + "\"");
}

Outcome closeAfterLoss()
{
    const Clock::time_point start = Clock::now();
    if (CLOSECOM() != 1)
        return fail("CLOSECOM returned 0 for the lost port");
    if (millisecondsSince(start) > 1000)
        return fail("CLOSECOM took " + std::to_string(millisecondsSince(start)) + " ms");
    if (READBYTE() != -1)
        return fail("READBYTE gave a byte with no port open");
    if (LINKSTATE() != 0)
        return fail("LINKSTATE gave " + std::to_string(LINKSTATE()) + " with no port open");
    // The device is gone, so putting its settings back fails; the lock must
    // go all the same, or the adapter would stay locked once plugged back in.
    if (fileExists(lockFileOf(kUsb)))
        return fail(lockFileOf(kUsb) + " is still there after CLOSECOM");
    return pass();
}

Outcome replugAndOpen()
{
    const Clock::time_point asked = Clock::now();
    const HostReply plugged = askHost("replug", 15s);
    if (!plugged.ok)
        return fail("host: " + plugged.text);
    if (!waitForDevice(kUsb.device, 10s))
        return fail(std::string(kUsb.device) + " did not come back within 10 s");
    reportFigure("usb.replug_to_device_ms", millisecondsSince(asked), "ms");
    std::string errorText;
    if (!openLine(kUsb, "9600,N,8,1", errorText))
        return fail("OPENCOM failed: " + errorText);
    return pass();
}

Outcome linkStateLive()
{
    const int state = LINKSTATE();
    if (state != 1)
        return fail("LINKSTATE gave " + std::to_string(state) + " after the new OPENCOM");
    const std::string reason = LASTERROR();
    if (!reason.empty())
        return fail("LASTERROR still gives \"" + reason + "\" after the new OPENCOM");
    return pass();
}

Outcome queriesAfterReplug()
{
    Outcome outcome = queriesAnswered(kUsb);
    CLOSECOM();
    return outcome;
}

} // namespace

std::vector<Check> unplugChecks()
{
    return {
        {"usb.unplug.readbyte_returns_at_once", unplugWhileOpen},
        {"usb.unplug.linkstate_lost", linkStateLost},
        {"usb.unplug.lasterror_disconnected", lastErrorSaysDisconnected},
        {"usb.unplug.closecom_after_loss", closeAfterLoss},
        {"usb.replug.opencom", replugAndOpen},
        {"usb.replug.linkstate_live", linkStateLive},
        {"usb.replug.queries", queriesAfterReplug},
    };
}

} // namespace hw
