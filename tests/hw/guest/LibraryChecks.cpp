// The library on the real drivers: line settings, every byte value both ways
// and the four queries on the 16550 and on the adapter; then the adapter
// unplugged while open and plugged in again. Each table row is one check.
#include "GuestLine.h"
#include "quarn.h"

#include <sys/stat.h>
#include <time.h>

namespace hw {

namespace {

using namespace std::chrono_literals;

// ---- Line settings ----------------------------------------------------------

struct SettingsRow
{
    const GuestLine &line;
    const char *settings;
    // Expected read-back; refused instead when refusal is set.
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;   // 0, PARENB or PARENB | PARODD
    tcflag_t stopBits; // 0 or CSTOPB
    const char *refusal = nullptr;
};

const SettingsRow kSettingsRows[] = {
    {kUart, "9600,N,8,1", B9600, CS8, 0, 0},
    {kUart, "9600,E,7,1", B9600, CS7, PARENB, 0},
    {kUart, "19200,O,8,2", B19200, CS8, PARENB | PARODD, CSTOPB},
    // The top of the 16550's range: its clock divided by 16.
    {kUart, "115200,N,8,1", B115200, CS8, 0, 0},
    // Past it the 8250 driver keeps the old rate, which the library notices.
    {kUart, "230400,N,8,1", 0, 0, 0, 0,
     "quarn: cannot open COM2 on /dev/ttyS1: the device refused the line settings 230400,N,8,1"},
    {kUsb, "9600,N,8,1", B9600, CS8, 0, 0},
    {kUsb, "9600,E,7,1", B9600, CS7, PARENB, 0},
};

std::string settingsName(const SettingsRow &row)
{
    std::string name = std::string(row.line.name) + ".settings." + row.settings;
    for (char &c : name)
        if (c == ',')
            c = '_';
    return name + (row.refusal ? "_refused" : "");
}

Outcome checkSettings(const SettingsRow &row)
{
    std::string errorText;
    const bool opened = openLine(row.line, row.settings, errorText);
    if (row.refusal != nullptr) {
        if (opened) {
            CLOSECOM();
            return fail(std::string("OPENCOM accepted ") + row.settings);
        }
        if (errorText != row.refusal)
            return fail("reason given: \"" + errorText + "\", expected \"" + row.refusal + "\"");
        return pass();
    }
    if (!opened)
        return fail("OPENCOM failed: " + errorText);
    const std::optional<termios> got = readBack(row.line);
    CLOSECOM();
    if (!got)
        return fail(std::string("cannot read the settings of ") + row.line.device);
    std::string wrong;
    if (cfgetospeed(&*got) != row.speed || cfgetispeed(&*got) != row.speed)
        wrong += " speed";
    if ((got->c_cflag & CSIZE) != row.size)
        wrong += " data bits";
    if ((got->c_cflag & (PARENB | PARODD)) != row.parity)
        wrong += " parity";
    if ((got->c_cflag & CSTOPB) != row.stopBits)
        wrong += " stop bits";
    if ((got->c_cflag & CREAD) == 0 || (got->c_lflag & ICANON) != 0)
        wrong += " raw mode";
    return wrong.empty() ? pass() : fail("read back wrong:" + wrong);
}

// ---- Bytes and queries, 9600 8N1 ---------------------------------------------

Outcome withOpenLine(const GuestLine &line, const std::function<Outcome()> &body)
{
    std::string errorText;
    if (!openLine(line, "9600,N,8,1", errorText))
        return fail("OPENCOM failed: " + errorText);
    drain();
    Outcome outcome = body();
    CLOSECOM();
    return outcome;
}

Outcome guestToModule(const GuestLine &line)
{
    return withOpenLine(line, [&] {
        const HostReply marked = askHost(std::string("mark ") + line.name, 10s);
        if (!marked.ok)
            return fail("host: " + marked.text);
        const Clock::time_point start = Clock::now();
        for (unsigned char byte : allByteValues())
            if (SENDBYTE(byte) != 1)
                return fail("SENDBYTE(" + std::to_string(byte) + ") returned 0");
        const HostReply seen = askHost(
            std::string("expect-rx ") + line.name + " 20 " + hex(allByteValues(), 256), 40s);
        if (!seen.ok)
            return fail("the module did not receive 00..ff in order: " + seen.text);
        reportFigure(std::string(line.name) + ".bytes_to_module_256_confirmed_ms",
                     millisecondsSince(start), "ms");
        return pass();
    });
}

Outcome moduleToGuest(const GuestLine &line)
{
    return withOpenLine(line, [&] {
        const Clock::time_point start = Clock::now();
        const HostReply sent =
            askHost(std::string("sim ") + line.name + " send " + hex(allByteValues(), 256), 10s);
        if (!sent.ok)
            return fail("host: " + sent.text);
        Bytes got;
        const Clock::time_point deadline = Clock::now() + 20s;
        while (got.size() < 256 && Clock::now() < deadline)
            if (const int value = READBYTE(); value >= 0)
                got.push_back(static_cast<unsigned char>(value));
        if (got != allByteValues())
            return fail("READBYTE gave " + hex(got, 300));
        reportFigure(std::string(line.name) + ".bytes_from_module_256_ms", millisecondsSince(start),
                     "ms");
        return pass();
    });
}

Outcome queries(const GuestLine &line)
{
    return withOpenLine(line, [&] {
        std::vector<double> roundTrips;
        for (int round = 0; round < 5; ++round)
            if (Outcome outcome = queriesAnswered(line, &roundTrips); !outcome.passed())
                return outcome;
        reportFigure(std::string(line.name) + ".query_round_trip_median_ms", median(roundTrips),
                     "ms");
        return pass();
    });
}

// ---- Unplug and replug of the adapter ----------------------------------------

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
    const HostReply unplugged = takeHostReply(20s);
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

Outcome closeAfterLoss()
{
    const Clock::time_point start = Clock::now();
    if (CLOSECOM() != 1)
        return fail("CLOSECOM returned 0 for the lost port");
    if (millisecondsSince(start) > 1000)
        return fail("CLOSECOM took " + std::to_string(millisecondsSince(start)) + " ms");
    if (READBYTE() != -1)
        return fail("READBYTE gave a byte with no port open");
    return pass();
}

Outcome replugAndOpen()
{
    const Clock::time_point asked = Clock::now();
    const HostReply plugged = askHost("replug", 20s);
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

Outcome queriesAfterReplug()
{
    Outcome outcome = queriesAnswered(kUsb);
    CLOSECOM();
    return outcome;
}

} // namespace

std::vector<Check> libraryChecks()
{
    std::vector<Check> checks;
    for (const SettingsRow &row : kSettingsRows)
        checks.push_back({settingsName(row), [&row] { return checkSettings(row); }});
    for (const GuestLine *line : {&kUart, &kUsb}) {
        const std::string prefix = line->name;
        checks.push_back({prefix + ".bytes.to_module", [line] { return guestToModule(*line); }});
        checks.push_back({prefix + ".bytes.from_module", [line] { return moduleToGuest(*line); }});
        checks.push_back({prefix + ".queries", [line] { return queries(*line); }});
    }
    // One story, in order: each step starts where the one before left off.
    const Check unplugSteps[] = {
        {"usb.unplug.readbyte_returns_at_once", unplugWhileOpen},
        {"usb.unplug.closecom_after_loss", closeAfterLoss},
        {"usb.replug.opencom", replugAndOpen},
        {"usb.replug.queries", queriesAfterReplug},
    };
    checks.insert(checks.end(), std::begin(unplugSteps), std::end(unplugSteps));
    return checks;
}

} // namespace hw
