/*
 * Helpers for the guest's checks of the two serial lines through the library calls OPENCOM,
 * READBYTE and SENDBYTE. Each GuestLine pairs a name, the COM port number the library is given and
 * the device path it corresponds to. openLine opens a line while capturing what the library writes
 * to standard error; queriesAnswered sends four queries and compares the replies with a pattern
 * taken from the environment. readBack, lockFileOf and fileExists look at the results from outside
 * the library.
 */
#include "GuestLine.h"

#include "quarn.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hw {

const GuestLine kUart{"uart", 2, "/dev/ttyS1"};
const GuestLine kUsb{"usb", 3, "/dev/ttyUSB0"};

bool openLine(const GuestLine &line, const std::string &settings, std::string &errorText)
{
    // For kUart this gives "COM2:" followed by the settings.
    const std::string text = "COM" + std::to_string(line.port) + ":" + settings;
    // Standard error goes to a file for the call, so that the library's one
    // line can be checked.
    FILE *capture = std::tmpfile();
    // Flushing before the redirect keeps earlier buffered output out of the capture; flushing
    // after the call puts the library's output in the file before standard error is restored.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    // If no temporary file could be made, the call runs with standard error unchanged and
    // errorText stays empty.
    if (capture != nullptr)
        dup2(fileno(capture), STDERR_FILENO);
    const bool opened = OPENCOM(text.c_str()) != 0;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    errorText.clear();
    if (capture != nullptr) {
        std::rewind(capture);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, capture) != nullptr)
            errorText += buffer;
        std::fclose(capture);
    }
    // Only trailing newlines are stripped; inner line breaks stay.
    while (!errorText.empty() && errorText.back() == '\n')
        errorText.pop_back();
    return opened;
}

std::optional<termios> readBack(const GuestLine &line)
{
    // O_NONBLOCK keeps the open from waiting on the line, O_NOCTTY keeps it from becoming the
    // controlling terminal.
    const int fd = open(line.device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios settings{};
    const bool ok = tcgetattr(fd, &settings) == 0;
    close(fd);
    return ok ? std::optional<termios>(settings) : std::nullopt;
}

Bytes drain()
{
    Bytes bytes;
    // Ends at the first -1 from READBYTE, discarding whatever was pending.
    for (int value; (value = READBYTE()) != -1;)
        bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

Bytes expectedReplies(const GuestLine &line)
{
    const std::string variable =
        std::string("KV17_PATTERN_") + (line.port == kUart.port ? "UART" : "USB");
    const char *text = std::getenv(variable.c_str());
    // Base 0 accepts hex with 0x, octal with a leading 0, or decimal; an unset variable expects
    // four zero bytes.
    const unsigned long inputs = text != nullptr ? std::strtoul(text, nullptr, 0) : 0;
    // Lowest byte first, and the fourth keeps only six bits: 0xffffffff gives ff ff ff 3f.
    return {static_cast<unsigned char>(inputs & 0xff),
            static_cast<unsigned char>(inputs >> 8 & 0xff),
            static_cast<unsigned char>(inputs >> 16 & 0xff),
            static_cast<unsigned char>(inputs >> 24 & 0x3f)};
}

Outcome queriesAnswered(const GuestLine &line, std::vector<double> *roundTrips)
{
    // Stale input is discarded so the first reply is not an old byte.
    drain();
    const Bytes expected = expectedReplies(line);
    Bytes replies;
    for (int group = 0; group < 4; ++group) {
        const Clock::time_point start = Clock::now();
        // Queries 0x20 to 0x23, one per group; each reply is read before the next query goes out.
        if (SENDBYTE(static_cast<int16_t>(0x20 + group)) != 1)
            return fail("SENDBYTE(0x" + hex({static_cast<unsigned char>(0x20 + group)}) +
                        ") returned 0");
        const int reply = READBYTE();
        if (roundTrips != nullptr)
            roundTrips->push_back(millisecondsSince(start));
        if (reply < 0)
            return fail("no reply to query " + std::to_string(group) + " within the read wait");
        replies.push_back(static_cast<unsigned char>(reply));
    }
    if (replies != expected)
        return fail("replies " + hex(replies) + ", the module's inputs give " + hex(expected));
    return pass();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper middle value: {1, 2, 3, 4} gives 3.
    return values[values.size() / 2];
}

std::string lockFileOf(const GuestLine &line)
{
    // The guest has /run/lock, the library's first choice; the devices are
    // directly under /dev/.
    return std::string("/run/lock/LCK..") + (line.device + std::strlen("/dev/"));
}

bool fileExists(const std::string &path)
{
    struct stat status
    {
    };
    return stat(path.c_str(), &status) == 0;
}

} // namespace hw
