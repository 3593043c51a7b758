// ServedLine: the module served on a line that exists already instead of on a
// pseudo-terminal of its own: a Unix stream socket that the simulator connects
// to (e.g. the host side of a virtual machine's serial port), or a terminal
// device (e.g. a USB serial adapter wired to the program's port).
//
// Such a line has no device whose opens tell that a program has come, so it
// counts as connected from the start until it hangs up: the socket's server
// closes it or the device goes away.
#pragma once

#include "LineEnd.h"

#include <string>

namespace kv17sim {

class ServedLine : public LineEnd
{
  public:
    ServedLine() = default;
    ~ServedLine() override;
    ServedLine(const ServedLine &) = delete;
    ServedLine &operator=(const ServedLine &) = delete;

    // Each returns false with a reason in error when the line cannot be had.
    bool connectSocket(const std::string &socketPath, std::string &error);
    // The device is set to raw 9600 8N1, as the module's end of the line.
    bool openDevice(const std::string &devicePath, std::string &error);

    int fd() const override { return m_fd; }
    const std::string &path() const override { return m_path; }
    const std::string &watchedDevice() const override { return m_none; }
    bool peerPresent() const override;

  private:
    int m_fd = -1;
    std::string m_path;
    const std::string m_none;
};

} // namespace kv17sim
