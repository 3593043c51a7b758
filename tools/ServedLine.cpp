/*
 * Opens the module's end either on a Unix stream socket or on an existing terminal device, leaving
 * a non-blocking descriptor whose hang-up marks the program as gone. Each opener fills error with
 * the failing step and the system's reason, and records the path only on success.
 */
#include "ServedLine.h"

#include "PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv17sim {

namespace {

std::string failure(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

ServedLine::~ServedLine()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ServedLine::connectSocket(const std::string &socketPath, std::string &error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero that the memcpy copies, so a path exactly its
    // size is refused.
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "--connect: socket path longer than " +
                std::to_string(sizeof address.sun_path - 1) + " bytes: " + socketPath;
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = failure("--connect: cannot create a socket");
        return false;
    }
    int result;
    do
        result = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    // Non-blocking only once connected, so that connect() itself needs no poll.
    if (result != 0 || fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK) != 0) {
        error = failure("--connect: cannot connect to " + socketPath);
        return false;
    }
    m_path = socketPath;
    return true;
}

bool ServedLine::openDevice(const std::string &devicePath, std::string &error)
{
    do
        m_fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        error = failure("--device: cannot open " + devicePath);
        return false;
    }
    termios settings{};
    // tcgetattr fails on anything that is not a terminal, which is what this check relies on.
    if (tcgetattr(m_fd, &settings) != 0) {
        error = failure("--device: " + devicePath + " is no terminal");
        return false;
    }
    makeRaw9600(settings);
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        error = failure("--device: cannot configure " + devicePath);
        return false;
    }
    m_path = devicePath;
    return true;
}

bool ServedLine::peerPresent() const
{
    pollfd entry{m_fd, POLLIN, 0};
    while (::poll(&entry, 1, 0) < 0 && errno == EINTR) {
    }
    // Hang-up, error or an invalid descriptor each count as the program having gone; a socket
    // reports POLLHUP once its server has closed it.
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

} // namespace kv17sim
