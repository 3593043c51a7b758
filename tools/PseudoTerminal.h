// PseudoTerminal: the simulator's end of the line, a pty master whose slave
// device stands in for the module's serial port.
//
// The slave starts out configured raw 9600 8N1, so bytes pass unchanged even to
// a client that does not configure it. Linux reports POLLHUP on the master
// while no one has the slave open, which is how the simulator tells whether a
// program is connected.
#pragma once

#include "LineEnd.h"

#include <string>
#include <termios.h>

namespace kv17sim {

// Raw 9600 8N1: bytes pass unchanged, whoever configured the line before.
void makeRaw9600(termios &settings);

class PseudoTerminal : public LineEnd
{
  public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Creates the pair; false with a reason in error when that fails.
    bool create(std::string &error);

    int masterFd() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }

    int fd() const override { return m_master; }
    const std::string &path() const override { return m_slavePath; }
    const std::string &watchedDevice() const override { return m_slavePath; }
    // True while some process has the slave open (asks the kernel now).
    bool peerPresent() const override;

  private:
    int m_master = -1;
    std::string m_slavePath;
};

} // namespace kv17sim
