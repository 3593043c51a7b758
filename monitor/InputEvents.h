// InputEvents: what the engine tells every front end. Each change it applies
// to an input, and each thing that happens to the link, comes out as one event
// with the time its bytes arrived on two clocks and a sequence number that
// orders all events of a session. The window, the history and kv17d render
// these; none of them keeps a truth of its own.
#pragma once

#include "BootClock.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kv17 {

// What is known of one input. Unknown is a state of its own: the module has
// not told it since the link came up (its group did not answer the full read,
// or its reply could not be trusted), or no link is live.
enum class InputValue : int8_t { Unknown = -1, Off = 0, On = 1 };

// What the engine knows of one input now: its value (unknown, on or off), the
// last state known (kept while unknown, so that a view can show it greyed),
// and the sequence number of the event that last changed it.
struct InputSnapshot
{
    InputValue value = InputValue::Unknown;
    bool lastOn = false;
    uint64_t sequence = 0;
};

// Where a change came from.
enum class ChangeSource : uint8_t { FullRead, StateReport };

struct EventStamp
{
    // When the bytes arrived: the boot clock for ordering and intervals
    // (never goes back, counts through a suspend), the wall clock for showing
    // and saving.
    BootClock::time_point monotonic{};
    std::chrono::system_clock::time_point wall{};
    // 1, 2, 3 ... over all events of one engine, in the order applied.
    uint64_t sequence = 0;
};

// An input took a known state it did not have: from unknown to on or off
// (every input of an answered group after a connect), or from one to the
// other. A report that repeats the state already known is no change.
struct InputChange
{
    int input = 0; // 0 to 29; the indicator's label is input + 1
    bool on = false;
    ChangeSource source = ChangeSource::StateReport;
    EventStamp stamp;
};

enum class LinkEventKind : uint8_t {
    Connected,     // the port opened; the full read's changes follow
    ConnectFailed, // the port did not open; reason says why
    Lost,          // the open port's link was lost; reason says why
    Closed,        // the open port was closed (port switch, shutdown)
};

// After ConnectFailed, Lost and Closed every input is unknown until the next
// Connected and its full read; no InputChange says so one by one.
struct LinkEvent
{
    LinkEventKind kind = LinkEventKind::Closed;
    int port = 0;       // 0 to 3 for COM1 to COM4
    std::string device; // the device the port maps to (or had open)
    std::string reason; // the library's words, for ConnectFailed and Lost
    EventStamp stamp;
};

// "COM1" for port 0, and the like.
inline std::string portName(int port)
{
    return "COM" + std::to_string(port + 1);
}

// Words for a link event kind, as files and logs spell them.
inline const char *linkEventName(LinkEventKind kind)
{
    switch (kind) {
    case LinkEventKind::Connected:
        return "connected";
    case LinkEventKind::ConnectFailed:
        return "connect failed";
    case LinkEventKind::Lost:
        return "lost";
    case LinkEventKind::Closed:
        break;
    }
    return "closed";
}

} // namespace kv17
