// EventLog: the --log file. One line per byte or event, written straight to
// the file so that a test can follow it while the simulator runs:
//   12.345678 rx 0x20
//   12.345700 tx 0xff
//   12.400000 peer closed
// Seconds count from the simulator's start on the monotonic clock; the start
// line ends with "boot B clock S", the boot clock's (CLOCK_BOOTTIME, which
// counts through a suspend) and the monotonic clock's readings at that start
// in seconds, so that another process can set the log's times beside its own.
// Without a file every call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv17sim {

using Clock = std::chrono::steady_clock;

class EventLog
{
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // Creates or empties the file; false with the reason in error.
    bool open(const std::string &path, std::string &error);

    // "rx", "tx" or "drop", the byte, and an optional note after it.
    void byte(std::string_view direction, uint8_t value, std::string_view note = {});
    void event(std::string_view text);

    // The monotonic clock at the start, in seconds with microseconds.
    std::string startClock() const;
    // The boot clock at the start, likewise.
    std::string startBootClock() const;

  private:
    void writeLine(std::string_view text);

    int m_fd = -1;
    Clock::time_point m_start = Clock::now();
};

} // namespace kv17sim
