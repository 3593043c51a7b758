// SlavePort: the test's end of the simulator's line, the pty slave opened
// with plain termios, as a program would open the module's serial port.
#pragma once

#include "SimProcess.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SlavePort
{
  public:
    enum class Setup { Raw, AsFound };

    explicit SlavePort(const std::string &path, Setup setup = Setup::Raw);
    ~SlavePort();
    SlavePort(const SlavePort &) = delete;
    SlavePort &operator=(const SlavePort &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

    void write(const std::vector<uint8_t> &bytes);
    std::optional<uint8_t> readByte(std::chrono::milliseconds timeout = kPatience);
    // Up to count bytes, fewer when the deadline passes first.
    std::vector<uint8_t> readBytes(size_t count, std::chrono::milliseconds timeout = kPatience);

  private:
    int m_fd = -1;
};

// Has the simulator send 0x00 and returns every byte that came before it:
// all that the commands given so far have sent. Only for tests in which 0x00
// cannot be one of those bytes.
std::vector<uint8_t> bytesBeforeFence(SimProcess &sim, SlavePort &port);
