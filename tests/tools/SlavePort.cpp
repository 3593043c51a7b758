/*
 * Wraps a terminal device that the test opens itself. The constructor opens it and, unless told to
 * leave it as found, switches it to raw mode at 9600 baud. Reads poll against one deadline for
 * each call, and a write must go through whole. Failures are recorded with gtest instead of being
 * thrown, and a failed open leaves isOpen false. bytesBeforeFence uses the simulator's send
 * command as a marker that closes off everything sent before it.
 */
#include "SlavePort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

SlavePort::SlavePort(const std::string &path, Setup setup)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return;
    }
    // AsFound leaves the termios settings untouched.
    if (setup == Setup::AsFound)
        return;
    termios settings{};
    tcgetattr(m_fd, &settings);
    cfmakeraw(&settings);
    // cfmakeraw sets neither flag. CLOCAL makes the line ignore modem control, and CREAD turns the
    // receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&settings, B9600);
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0)
        ADD_FAILURE() << "cannot configure " << path;
}

SlavePort::~SlavePort()
{
    close();
}

void SlavePort::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void SlavePort::write(const std::vector<uint8_t> &bytes)
{
    ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::optional<uint8_t> SlavePort::readByte(std::chrono::milliseconds timeout)
{
    const std::vector<uint8_t> bytes = readBytes(1, timeout);
    if (bytes.empty())
        return std::nullopt;
    return bytes.front();
}

std::vector<uint8_t> SlavePort::readBytes(size_t count, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::vector<uint8_t> bytes;
    // The deadline covers the whole call, not each byte. Each pass polls for what is left of it,
    // clamped at zero, and reads one byte. A timeout or a failed read returns the bytes gathered
    // so far.
    while (bytes.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
            break;
        uint8_t byte = 0;
        if (::read(m_fd, &byte, 1) != 1)
            break;
        bytes.push_back(byte);
    }
    return bytes;
}

std::vector<uint8_t> bytesBeforeFence(SimProcess &sim, SlavePort &port)
{
    // 0x00 is sent after everything already queued, so every byte read before it was sent by
    // earlier commands.
    sim.command("send 00");
    std::vector<uint8_t> bytes;
    for (;;) {
        const std::optional<uint8_t> byte = port.readByte();
        if (!byte) {
            ADD_FAILURE() << "the fence byte 0x00 never came";
            return bytes;
        }
        if (*byte == 0x00)
            return bytes;
        bytes.push_back(*byte);
    }
}
