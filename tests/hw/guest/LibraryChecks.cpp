// The library on the real drivers: line settings, every byte value both ways
// and the four queries on the 16550 and on the adapter, and what the 16550 is
// left with at CLOSECOM (its settings, its lock file). Each table row is one
// check.
#include "GuestLine.h"
#include "quarn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace hw {

namespace {

using namespace std::chrono_literals;

// ---- Line settings ----------------------------------------------------------

struct SettingsRow
{
    // Binds to one of the two line constants, kUart or kUsb, which live for the whole program.
    const GuestLine &line;
    // The text OPENCOM gets after "COMn:", and also the source of the check's name.
    const char *settings;
    // Expected read-back; refused instead when refusal is set.
    speed_t speed;
    // A CSIZE value such as CS8, compared with the read-back c_cflag masked by CSIZE.
    tcflag_t size;
    tcflag_t parity;   // 0, PARENB or PARENB | PARODD
    tcflag_t stopBits; // 0 or CSTOPB
    // When set, the row expects OPENCOM to fail and print exactly this text. The speed, size,
    // parity and stop-bit fields are then zero and never read.
    const char *refusal = nullptr;
};

// Each row becomes one check in libraryChecks, whose lambdas hold the row by reference. That works
// because this array lives for the whole program.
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

// Example: the row "9600,E,7,1" on kUart gives "uart.settings.9600_E_7_1", and the 230400 row
// gives "uart.settings.230400_N_8_1_refused".
std::string settingsName(const SettingsRow &row)
{
    std::string name = std::string(row.line.name) + ".settings." + row.settings;
    for (char &c : name)
        if (c == ',')
            c = '_';
    return name + (row.refusal ? "_refused" : "");
}

// A refusal row passes only when OPENCOM fails with the exact expected text. Any other row opens
// the line, reads the settings back and closes, then names every wrong field rather than only the
// first.
Outcome checkSettings(const SettingsRow &row)
{
    std::string errorText;
    const bool opened = openLine(row.line, row.settings, errorText);
    if (row.refusal != nullptr) {
        if (opened) {
            // Closed before failing, so the port is not still open when the next check starts.
            CLOSECOM();
            return fail(std::string("OPENCOM accepted ") + row.settings);
        }
        if (errorText != row.refusal)
            return fail("reason given: \"" + errorText + "\", expected \"" + row.refusal + "\"");
        return pass();
    }
    if (!opened)
        return fail("OPENCOM failed: " + errorText);
    // Read back before CLOSECOM, because CLOSECOM puts settings back and the check is about what
    // OPENCOM set.
    const std::optional<termios> got = readBack(row.line);
    CLOSECOM();
    if (!got)
        return fail(std::string("cannot read the settings of ") + row.line.device);
    std::string wrong;
    // Both directions must equal the row's speed_t code. Codes like B9600 are compared as codes,
    // not as baud numbers.
    if (cfgetospeed(&*got) != row.speed || cfgetispeed(&*got) != row.speed)
        wrong += " speed";
    if ((got->c_cflag & CSIZE) != row.size)
        wrong += " data bits";
    // Masking with both bits tells apart none (0), even (PARENB) and odd (PARENB | PARODD).
    if ((got->c_cflag & (PARENB | PARODD)) != row.parity)
        wrong += " parity";
    if ((got->c_cflag & CSTOPB) != row.stopBits)
        wrong += " stop bits";
    // OPENCOM's line must be raw: the receiver on (CREAD) and canonical input off.
    if ((got->c_cflag & CREAD) == 0 || (got->c_lflag & ICANON) != 0)
        wrong += " raw mode";
    // Each wrong field adds a word, so a line with the wrong speed and parity fails with "read
    // back wrong: speed parity".
    return wrong.empty() ? pass() : fail("read back wrong:" + wrong);
}

// ---- What CLOSECOM leaves on the 16550 ----------------------------------------

// Sets the line's settings through a device open of its own; the settings as
// the driver then holds them, which need not be all that was asked for.
std::optional<termios> setLine(const GuestLine &line, const termios &settings)
{
    // O_NONBLOCK keeps the open from waiting for carrier on a line whose modem lines are obeyed.
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = open(line.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool ok = tcsetattr(fd, TCSANOW, &settings) == 0;
    close(fd);
    // The result comes from a fresh open through readBack. Callers therefore compare against what
    // the driver kept, not against the struct they asked for.
    return ok ? readBack(line) : std::nullopt;
}

// The fields that differ, as "name was X, now Y" (octal).
std::string termiosDifferences(const termios &was, const termios &now)
{
    std::string differences;
    // Appends a part only for a field that changed, putting "; " between parts, so equal settings
    // give an empty string.
    const auto compare = [&](const char *name, unsigned long before, unsigned long after) {
        if (before == after)
            return;
        // 96 bytes fits the longest name, "output speed", plus two 64-bit octal values (about 71
        // characters). snprintf would cut the text short rather than overrun.
        char text[96];
        std::snprintf(text, sizeof text, "%s%s was 0%lo, now 0%lo", differences.empty() ? "" : "; ",
                      name, before, after);
        differences += text;
    };
    compare("c_iflag", was.c_iflag, now.c_iflag);
    compare("c_oflag", was.c_oflag, now.c_oflag);
    compare("c_cflag", was.c_cflag, now.c_cflag);
    compare("c_lflag", was.c_lflag, now.c_lflag);
    // Speeds are compared through cfgetispeed and cfgetospeed, so a speed change is named as such
    // and not only as a c_cflag difference.
    compare("input speed", cfgetispeed(&was), cfgetispeed(&now));
    compare("output speed", cfgetospeed(&was), cfgetospeed(&now));
    // All NCCS control-character slots are compared, so a changed VMIN, VTIME or special character
    // is caught.
    for (size_t i = 0; i < NCCS; ++i)
        compare(("c_cc[" + std::to_string(i) + "]").c_str(), was.c_cc[i], now.c_cc[i]);
    return differences;
}

// The line as a login terminal leaves it, as unlike OPENCOM's raw line as it
// gets: 1200 7E1, canonical input with echo and signals, output processing,
// and the modem lines obeyed.
Outcome settingsPutBackAtClose()
{
    // Kept so the line can be put back as booted however the check ends.
    const std::optional<termios> initial = readBack(kUart);
    if (!initial)
        return fail(std::string("cannot read the settings of ") + kUart.device);
    // Starts from the booted settings, so c_cc slots not set below keep their values.
    termios cooked = *initial;
    cooked.c_iflag = BRKINT | ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    // 7E1 with the receiver on. CLOCAL is absent, so the modem lines are obeyed; HUPCL drops them
    // on last close.
    cooked.c_cflag = CS7 | PARENB | CREAD | HUPCL;
    cooked.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // VMIN 1 with VTIME 0: a read blocks until one character arrives.
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 0;
    cfsetispeed(&cooked, B1200);
    cfsetospeed(&cooked, B1200);
    // What the driver actually kept. This, not cooked, is what CLOSECOM must restore.
    const std::optional<termios> before = setLine(kUart, cooked);
    // The lambda lets each failure return early while the restore after it still runs.
    const auto outcome = [&]() -> Outcome {
        if (!before)
            return fail(std::string("cannot set up ") + kUart.device + " as a login terminal");
        std::string errorText;
        if (!openLine(kUart, "9600,N,8,1", errorText))
            return fail("OPENCOM failed: " + errorText);
        const std::optional<termios> open = readBack(kUart);
        // Proves OPENCOM really changed the line. If it had not, an unchanged line would pass the
        // after-close comparison for nothing.
        if (!open || (open->c_lflag & ICANON) != 0 || cfgetospeed(&*open) != B9600) {
            CLOSECOM();
            return fail("OPENCOM did not set the line raw at 9600");
        }
        if (CLOSECOM() != 1)
            return fail("CLOSECOM returned 0");
        const std::optional<termios> after = readBack(kUart);
        if (!after)
            return fail(std::string("cannot read the settings of ") + kUart.device +
                        " after CLOSECOM");
        // Every differing field, c_cc slots and speeds included, is listed in the failure.
        const std::string differences = termiosDifferences(*before, *after);
        return differences.empty() ? pass() : fail("after CLOSECOM: " + differences);
    }();
    // The checks after this one start from the line as the machine booted.
    setLine(kUart, *initial);
    return outcome;
}

// The port is left open for the next check.
Outcome lockFileWhileOpen()
{
    // The path is taken before the open, so it does not depend on the library's state.
    const std::string path = lockFileOf(kUart);
    std::string errorText;
    if (!openLine(kUart, "9600,N,8,1", errorText))
        return fail("OPENCOM failed: " + errorText);
    struct stat status
    {
    };
    // One stat both proves the file exists and gives the mode checked below.
    if (stat(path.c_str(), &status) != 0)
        return fail("no " + path + " while the port is open: " + std::strerror(errno));
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    char expected[16];
    // %10d right-aligns the PID in ten characters: PID 4321 gives six spaces, "4321" and a
    // newline.
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    if (content.str() != expected)
        return fail(path + " holds \"" + content.str() + "\", expected \"" + expected +
                    "\" (the PID as ten characters and a newline)");
    // Compares the permission bits together with the setuid, setgid and sticky bits, so any extra
    // bit also fails.
    if ((status.st_mode & 07777) != 0644) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
        return fail(path + " has mode " + mode + ", expected 0644");
    }
    // The port stays open on success: lockFileGoneAfterClose must run next and closes it.
    return pass();
}

Outcome lockFileGoneAfterClose()
{
    const std::string path = lockFileOf(kUart);
    // A 0 here means the check before did not leave the port open, so the order in libraryChecks
    // matters.
    if (CLOSECOM() != 1)
        return fail("CLOSECOM returned 0: the port was not open");
    if (fileExists(path))
        return fail(path + " is still there after CLOSECOM");
    return pass();
}

// ---- Bytes and queries, 9600 8N1 ---------------------------------------------

Outcome withOpenLine(const GuestLine &line, const std::function<Outcome()> &body)
{
    // Every byte and query check uses 9600 8N1.
    std::string errorText;
    if (!openLine(line, "9600,N,8,1", errorText))
        return fail("OPENCOM failed: " + errorText);
    // Throws away bytes left from earlier checks, so the body sees only its own traffic.
    drain();
    Outcome outcome = body();
    // Closes after the body however it ended, so an early return inside the body never leaves the
    // port open.
    CLOSECOM();
    return outcome;
}

Outcome guestToModule(const GuestLine &line)
{
    return withOpenLine(line, [&] {
        const HostReply marked = askHost(std::string("mark ") + line.name, 5s);
        if (!marked.ok)
            return fail("host: " + marked.text);
        // The clock starts once the host has answered the mark. The figure is sending all 256
        // bytes plus the host confirming them.
        const Clock::time_point start = Clock::now();
        // One SENDBYTE per value, in the same order as the hex text sent to the host below.
        for (unsigned char byte : allByteValues())
            if (SENDBYTE(byte) != 1)
                return fail("SENDBYTE(" + std::to_string(byte) + ") returned 0");
        const HostReply seen = askHost(
            std::string("expect-rx ") + line.name + " 10 " + hex(allByteValues(), 256), 15s);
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
        // Timed from before the host request, so the figure covers the host sending and all 256
        // bytes reaching READBYTE.
        const Clock::time_point start = Clock::now();
        const HostReply sent =
            askHost(std::string("sim ") + line.name + " send " + hex(allByteValues(), 256), 5s);
        if (!sent.ok)
            return fail("host: " + sent.text);
        Bytes got;
        const Clock::time_point deadline = Clock::now() + 10s;
        // Polls READBYTE and skips its -1 results until 256 bytes arrive or 10 s pass. A lost byte
        // shows up as a short list in the failure, not as a hang.
        while (got.size() < 256 && Clock::now() < deadline)
            if (const int value = READBYTE(); value >= 0)
                got.push_back(static_cast<unsigned char>(value));
        // Count, order and every value must all match.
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
        // Five rounds of the four queries, each round trip added to roundTrips: twenty times when
        // every round passes. The first failing round ends the check.
        for (int round = 0; round < 5; ++round)
            if (Outcome outcome = queriesAnswered(line, &roundTrips); !outcome.passed())
                return outcome;
        reportFigure(std::string(line.name) + ".query_round_trip_median_ms", median(roundTrips),
                     "ms");
        return pass();
    });
}

} // namespace

// The order matters. settingsPutBackAtClose restores the booted settings for later rows, and
// lockFileWhileOpen leaves the port open for lockFileGoneAfterClose.
std::vector<Check> libraryChecks()
{
    std::vector<Check> checks;
    for (const SettingsRow &row : kSettingsRows)
        checks.push_back({settingsName(row), [&row] { return checkSettings(row); }});
    checks.push_back({"uart.closecom.settings_put_back", settingsPutBackAtClose});
    checks.push_back({"uart.lockfile.while_open", lockFileWhileOpen});
    checks.push_back({"uart.lockfile.gone_after_closecom", lockFileGoneAfterClose});
    // Each lambda copies the pointer to a line constant, not the loop variable's address.
    for (const GuestLine *line : {&kUart, &kUsb}) {
        const std::string prefix = line->name;
        checks.push_back({prefix + ".bytes.to_module", [line] { return guestToModule(*line); }});
        checks.push_back({prefix + ".bytes.from_module", [line] { return moduleToGuest(*line); }});
        checks.push_back({prefix + ".queries", [line] { return queries(*line); }});
    }
    return checks;
}

} // namespace hw
