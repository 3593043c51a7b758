// Qmp: the driver's client of QEMU's machine protocol (QMP) on a Unix socket,
// enough to unplug and plug in a device: one JSON object per line, answers
// found by plain text search.
#pragma once

#include "Child.h"

#include <string>
#include <vector>

namespace hwhost {

class Qmp
{
  public:
    Qmp() = default;
    ~Qmp();
    Qmp(const Qmp &) = delete;
    Qmp &operator=(const Qmp &) = delete;

    // Connects (retrying while QEMU sets the socket up) and enters command mode.
    bool connect(const std::string &socketPath, Clock::time_point deadline, std::string &error);
    // Runs one command; true on {"return": ...}, else error holds the answer.
    bool execute(const std::string &command, Clock::time_point deadline, std::string &error);
    // Waits for an event whose line contains every one of the texts.
    bool waitEvent(const std::vector<std::string> &texts, Clock::time_point deadline);

  private:
    bool readLine(std::string &line, Clock::time_point deadline);

    int m_fd = -1;
    std::string m_pending;
    std::vector<std::string> m_events; // seen while waiting for an answer
};

} // namespace hwhost
