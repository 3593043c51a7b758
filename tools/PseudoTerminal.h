// PseudoTerminal: the simulator's end of the line, a pty master whose slave
// device stands in for the module's serial port.
//
// The slave starts out configured raw 9600 8N1, so bytes pass unchanged even to
// a client that does not configure it. Linux reports POLLHUP on the master
// while no one has the slave open, which is how the simulator tells whether a
// program is connected.
#pragma once

#include <string>

namespace kv17sim {

class PseudoTerminal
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

    // True while some process has the slave open (asks the kernel now).
    bool peerPresent() const;

  private:
    int m_master = -1;
    std::string m_slavePath;
};

} // namespace kv17sim
