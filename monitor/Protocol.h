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

// The full read (ReadInputs; FullReadDecision.h says how it tells replies from
// state reports). A module answers a query within libquarn's reply wait; a
// byte later than that is never taken for the reply.
inline constexpr std::chrono::milliseconds kReplyWaitTime{100};
// A certain reply is taken once no further byte has come for kReplyGuard
// (about three characters at 9600 baud): a line that keeps sending bytes that
// cannot be reports is not read as a run of replies.
inline constexpr std::chrono::milliseconds kReplyGuard{3};
// A query goes out only while no reply is outstanding: after a certain reply,
// or once the line has been quiet (no byte) for kSettleQuietTime. A line that
// is never quiet that long within kSettleMostTime of a query ends the full
// read, and the groups not yet read stay unknown.
inline constexpr std::chrono::milliseconds kSettleQuietTime{250};
inline constexpr std::chrono::milliseconds kSettleMostTime{1000};
// A group that is not read cleanly is read again, up to kReadTries reads;
// kMaxQueries bounds the queries of one full read.
inline constexpr int kReadTries = 3;
inline constexpr int kMaxQueries = 16;

inline constexpr const char *kComInterfaceError = "COM Interface Error";

} // namespace kv17
