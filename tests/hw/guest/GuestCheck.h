// The guest side of the hw stage: what one check is, how it reports, and how
// it asks the host for something it cannot do from inside the machine (play a
// byte on the module's line, read the module's log, unplug the adapter).
//
// The guest writes lines on its console, which the host driver reads:
//   @@result NAME PASS
//   @@result NAME FAIL why
//   @@figure NAME VALUE UNIT
//   @@host N VERB ARGUMENTS...    answered on the console by @@ok N [text] or @@fail N why
// (N numbers the requests). The verbs:
//   mark LINE                     forget the bytes the module's end has seen so far
//   sim LINE COMMAND...           give kv17-sim a command (e.g. send 00 ff, on 5)
//   expect-rx LINE SECONDS HEX... wait until the module received these bytes since
//   expect-tx LINE SECONDS HEX...   the mark (sent them), first ones first
//   unplug, replug                the adapter, through QEMU's device_del/device_add
// LINE is "uart" or "usb".
//
// Every wait has a deadline. A request the host answers at once (mark, sim)
// gets 5 s, one the host times itself (expect-*, unplug, replug) gets the
// host's time and 5 s more. The checks' deadlines add up to about 320 s: the
// library checks 74 s (37 s a line), the unplug story 54 s, the program 50 s,
// the window 140 s; the guest's init waits up to 20 s more for the adapter.
// The host gives the guest 420 s from QEMU's start (tests/hw/host/main.cpp),
// so a slow boot still leaves every check its own verdict. A new check adds
// its worst case here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace hw {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// A check's verdict: empty when it passed, else what went wrong.
struct Outcome
{
    std::string failure;
    bool passed() const { return failure.empty(); }
};

inline Outcome pass()
{
    return {};
}
inline Outcome fail(std::string why)
{
    return {why.empty() ? std::string("failed") : std::move(why)};
}

struct Check
{
    std::string name;
    std::function<Outcome()> run;
};

// The host's answer to a request: ok, and its text (or the reason it failed).
struct HostReply
{
    bool ok = false;
    std::string text;
};

// Sends "@@host request" and waits for the answer, up to timeout.
HostReply askHost(const std::string &request, std::chrono::seconds timeout);
// Sends the request without waiting; takeHostReply() collects the answer.
void tellHost(const std::string &request);
HostReply takeHostReply(std::chrono::seconds timeout);

void reportFigure(const std::string &name, double value, const char *unit);

std::string hex(const Bytes &bytes, size_t limit = 16);
Bytes allByteValues();
double millisecondsSince(Clock::time_point start);

// The checks, in the order they run; later ones may build on earlier ones
// (the adapter is unplugged, then plugged in again).
std::vector<Check> libraryChecks();
std::vector<Check> unplugChecks();
std::vector<Check> programChecks();
std::vector<Check> windowChecks();

} // namespace hw
