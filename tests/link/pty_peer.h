// PtyPeer: a pseudo-terminal whose master side plays the input module in the
// link library's tests. The library opens the slave side through QUARN_COMn;
// the peer also keeps a descriptor of the slave of its own, so that the line
// stays up between the library's opens and the tests can look at the
// terminal's attributes and input queue.
#pragma once

#include <chrono>
#include <string>
#include <termios.h>
#include <vector>

class PtyPeer
{
  public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    const std::string &slavePath() const { return m_slavePath; }
    int slaveFd() const { return m_slaveFd; }

    // Points QUARN_COM<port> of this process at the slave.
    void exportAs(unsigned port) const;

    // Sends bytes to the library, as the module would.
    void send(const std::vector<unsigned char> &bytes) const;
    // Returns the bytes the library sent, once count have come or the deadline passed.
    std::vector<unsigned char>
    receive(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    // Waits until the slave's input queue holds count bytes; false on deadline.
    bool waitQueued(size_t count,
                    std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

    // The line attributes as the terminal holds them now.
    termios attributes() const;

    // Closes the master side, as an unplugged module would leave the line.
    void hangUp();

  private:
    int m_masterFd = -1;
    int m_slaveFd = -1;
    std::string m_slavePath;
};

// True when two sets of line settings are the same in every field.
bool sameLine(const termios &a, const termios &b);

// Every byte value from 0 to 255, in order.
std::vector<unsigned char> allByteValues();
