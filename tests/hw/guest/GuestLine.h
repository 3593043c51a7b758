// The two serial lines of the guest and what the library does on them: which
// port and device each is, the module's inputs on it, and the small steps the
// checks are made of (open with a settings text, read the settings back, ask
// the four queries, drain what is left).
#pragma once

#include "GuestCheck.h"

#include <optional>
#include <termios.h>

namespace hw {

struct GuestLine
{
    const char *name;   // as the host names the module's end: "uart", "usb"
    unsigned port;      // COMn, mapped to device through QUARN_COMn
    const char *device; // the device in the guest
};

// /dev/ttyS1, the machine's second 16550; /dev/ttyUSB0, the FTDI adapter.
extern const GuestLine kUart;
extern const GuestLine kUsb;

// OPENCOM on "COMn:" + settings; what the library printed on standard error
// goes to errorText.
bool openLine(const GuestLine &line, const std::string &settings, std::string &errorText);
// The device's settings as the driver holds them, read through a second open.
std::optional<termios> readBack(const GuestLine &line);
// READBYTE until it returns -1; the bytes it gave.
Bytes drain();
// The replies to 0x20..0x23 that the module on this line must give.
Bytes expectedReplies(const GuestLine &line);
// Sends the four queries one at a time and compares the replies; each round
// trip's time (ms) goes to roundTrips when given.
Outcome queriesAnswered(const GuestLine &line, std::vector<double> *roundTrips = nullptr);
double median(std::vector<double> values);
// The UUCP lock file that holds the line while the library has it open.
std::string lockFileOf(const GuestLine &line);
bool fileExists(const std::string &path);

} // namespace hw
