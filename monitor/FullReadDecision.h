// FullReadDecision: what the full read (ReadInputs) makes of what it has sent
// and heard, as one pure function of the queries' times and the bytes with
// their arrival stamps: no I/O and no timers. Both drivers of the full read,
// the blocking one of InputMonitor::ReadInputs and the event loop's in
// PortSession, log what happens and ask it what to do next; it also says,
// for each input, what is known of it.
//
// A reply can hold any value, so a byte that could be a state report
// (0x41-0x5E, 0x81-0x9E) cannot be told from a reply by its value. A byte that
// cannot be a report is a reply whenever it comes: the reply of the one query
// whose reply is outstanding. Timing decides only between the readings a
// report-like byte leaves open, and what cannot be told apart is read again:
//   - a query whose window holds one byte that cannot be a report, within the
//     reply wait, and no second such byte for kReplyGuard after the last byte,
//     has its reply (certain); report-like bytes beside it are reports, those
//     before it older than the reply;
//   - a query whose window, until the line has been quiet, holds one
//     report-like byte within the reply wait and nothing else is a candidate:
//     the byte is its reply, or a report whose reply was lost. It is known
//     only when the group's next read is a candidate of the same value and no
//     byte naming one of the group's inputs came in between;
//   - a window with no byte is unanswered, and one whose only certain reply
//     came after the reply wait is a slow module's: the group stays unknown
//     and is not asked again;
//   - anything else (two certain replies, several report-like bytes, one
//     late) is read again after a quiet line, up to kReadTries reads a group.
// A query goes out only while no reply is outstanding: after a certain reply,
// or once the line has been quiet for kSettleQuietTime. A line that is never
// quiet for that long within kSettleMostTime ends the full read.
#pragma once

#include "InputEvents.h"
#include "Protocol.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace kv17 {

// Times within one full read, from its start.
using ReadTime = std::chrono::microseconds;

// What one full read has done and heard, in the order it happened.
struct FullReadLog
{
    struct Event
    {
        bool query = false; // a query sent (value: its group) or a byte heard (value: the byte)
        int value = 0;
        ReadTime at{};
    };
    std::vector<Event> events;

    void sent(int group, ReadTime at) { events.push_back({true, group, at}); }
    void heard(int byte, ReadTime at) { events.push_back({false, byte, at}); }
};

enum class GroupVerdict : uint8_t {
    Open,    // to be read (again)
    Known,   // its reply is certain, or confirmed by a second read
    Unknown, // given up: unanswered, a slow module, no tries left, or the read ended
};

struct FullReadDecision
{
    enum class Step : uint8_t {
        Query, // send the query of `group` now
        Wait,  // take the bytes that come until `until` at the latest, then ask again
        Done,  // the full read is over: `values` is what it learnt
    };
    Step step = Step::Done;
    int group = 0;
    ReadTime until{};
    // The line never fell quiet: the read ended with what it had.
    bool cut = false;
    std::array<GroupVerdict, kInputQueries.size()> groups{};
    // What is known of each input, in the order things were heard: a group's
    // reply, then the reports after it; a byte whose part is in doubt makes
    // the input it names unknown.
    std::array<InputValue, kInputCount> values{};
    std::array<ChangeSource, kInputCount> sources{};
};

FullReadDecision decideFullRead(const FullReadLog &log, ReadTime now);

// Whether a byte could be a state report, and which input it names.
bool couldBeReport(int byte);
int reportedInput(int byte, bool &on);

} // namespace kv17
