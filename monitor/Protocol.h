// The fixed values of kv17 in one place: the input module's byte codes, the
// port settings texts, the polling interval and the one failure message.
// Used by the monitor logic and by the window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace kv17 {

inline constexpr int kInputCount = 30;
// One cell more than there are inputs; the last cell is never used.
inline constexpr int kInputStateSize = 31;

// A query asks for the states of up to eight inputs; the reply byte carries
// input (firstInput + k) in bit k. Bits above bitCount are ignored.
struct InputQuery
{
    int16_t command;
    int firstInput;
    int bitCount;
};

inline constexpr std::array<InputQuery, 4> kInputQueries{{
    {0x20, 0, 8},
    {0x21, 8, 8},
    {0x22, 16, 8},
    {0x23, 24, 6},
}};

// Unprompted state reports: base + input number + 1, for inputs 0 to 29.
inline constexpr int16_t kReportOffBase = 0x40; // 0x41..0x5E: input is off
inline constexpr int16_t kReportOnBase = 0x80;  // 0x81..0x9E: input is on

// The link's sentinels.
inline constexpr int16_t kOpenFailed = 0;
inline constexpr int16_t kNoByte = -1;

inline constexpr std::array<const char *, 4> kPortSettings{
    "COM1:9600,N,8,1",
    "COM2:9600,N,8,1",
    "COM3:9600,N,8,1",
    "COM4:9600,N,8,1",
};

inline constexpr std::chrono::milliseconds kPollInterval{500};

// One tick takes at most this many bytes, and stops taking more once it has
// drained for kMaxTickDrainTime, leaving the rest for the next tick. The byte
// bound alone is not enough: while a module sends without a pause the drain
// never meets an empty line, so each tick would wait for live bytes until the
// bound, about half a second at 9600 baud. Bytes already received are taken in
// microseconds, so the backlog of one interval (about 480 bytes at 9600 baud)
// is always taken within the time and nothing falls behind.
inline constexpr int kMaxBytesPerTick = 512;
inline constexpr std::chrono::milliseconds kMaxTickDrainTime{20};
// The drain when bytes arrive between ticks stops sooner: under a flood it
// would otherwise hold the event loop for most of the time.
inline constexpr std::chrono::milliseconds kMaxArrivalDrainTime{2};
inline constexpr std::chrono::milliseconds kArrivalDrainPause{1};

// The full read (ReadInputs) takes a byte for a query's reply only when it is
// the one byte that came for the query, and came no sooner than the module
// could have answered: the query byte alone takes about 1.04 ms on the line at
// 9600 baud, so a byte that arrives sooner was on its way before the module
// had the query (a state report, or a late reply to an earlier query). A byte
// cannot be told apart by its value, since a reply can hold any value.
inline constexpr std::chrono::microseconds kReplyEarliest{1040};
// A group whose query got more than one byte, or a byte too soon, is read
// again once the line is quiet; after kReadTries such reads its inputs stay
// unknown. So may groups read before it (see ReadInputs); kMaxQueries bounds
// the queries of one full read, enough for a report racing each query.
inline constexpr int kReadTries = 3;
inline constexpr int kMaxQueries = 16;
// A module may take up to libquarn's reply wait to answer, so a reply taken
// may have been a report with the true reply still on its way. After the
// last reply the full read looks for such a byte until kReplyWaitTime has
// passed since its last query (or kReplyWaitReads empty reads, as
// kSettleQuietReads below).
inline constexpr std::chrono::milliseconds kReplyWaitTime{100};
inline constexpr int kReplyWaitReads = 50;

// Waiting for a quiet line: after a query that got no reply (so that a slow
// module's late reply is never taken for the next query's) and before a group
// is read again. Quiet means no byte for kSettleQuietTime, or
// kSettleQuietReads empty reads in a row (each empty read waits two character
// times, about 2 ms at 9600 baud, so about the same time; the count also ends
// the wait where the link answers at once). A line that never falls quiet
// within kSettleMostTime ends the full read, and the groups not yet read
// cleanly stay unknown.
inline constexpr std::chrono::milliseconds kSettleQuietTime{250};
inline constexpr int kSettleQuietReads = 125;
inline constexpr std::chrono::milliseconds kSettleMostTime{1000};
// The same bound in bytes where the link's clock does not move (a second at
// 9600 baud is 960 bytes).
inline constexpr int kSettleMostBytes = 1024;

inline constexpr const char *kComInterfaceError = "COM Interface Error";

} // namespace kv17
