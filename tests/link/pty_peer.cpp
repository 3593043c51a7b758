/*
 * Implements the test peer on a pseudo-terminal. The constructor opens and unlocks the master,
 * then opens the slave itself without blocking and puts it in raw mode. send and receive move
 * bytes through the master, while waitQueued and attributes look at the slave through the peer's
 * own descriptor. hangUp closes only the master, and the destructor closes the slave before it.
 */
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Must be built right after the failing call, because it reads errno at that moment.
std::runtime_error systemError(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PtyPeer::PtyPeer()
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    m_masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_masterFd < 0 || grantpt(m_masterFd) != 0 || unlockpt(m_masterFd) != 0)
        throw systemError("cannot make a pseudo-terminal");
    char name[128];
    if (ptsname_r(m_masterFd, name, sizeof name) != 0)
        throw systemError("ptsname");
    m_slavePath = name;
    m_slaveFd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slaveFd < 0)
        throw systemError("cannot open " + m_slavePath);
    // Raw from the start, so that bytes sent before the library opens the
    // port are neither echoed nor changed.
    termios raw = attributes();
    cfmakeraw(&raw);
    tcsetattr(m_slaveFd, TCSANOW, &raw);
}

PtyPeer::~PtyPeer()
{
    if (m_slaveFd >= 0)
        close(m_slaveFd);
    hangUp();
}

void PtyPeer::exportAs(unsigned port) const
{
    setenv(("QUARN_COM" + std::to_string(port)).c_str(), m_slavePath.c_str(), 1);
}

void PtyPeer::send(const std::vector<unsigned char> &bytes) const
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A partial write advances done, and an interrupted write is retried, so every byte is
        // written or an exception is thrown.
        ssize_t sent = write(m_masterFd, bytes.data() + done, bytes.size() - done);
        if (sent < 0 && errno != EINTR)
            throw systemError("write to the master side");
        if (sent > 0)
            done += static_cast<size_t>(sent);
    }
}

std::vector<unsigned char> PtyPeer::receive(size_t count, std::chrono::milliseconds deadline) const
{
    std::vector<unsigned char> bytes;
    auto end = std::chrono::steady_clock::now() + deadline;
    while (bytes.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd poller{m_masterFd, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the loop ends once no time is left.
        if (poll(&poller, 1, static_cast<int>(left.count())) <= 0)
            continue;
        unsigned char chunk[512];
        // Reads no more than is still missing, so with count 3 and 5 bytes pending, 2 stay queued
        // for a later call.
        ssize_t got = read(m_masterFd, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        else if (got < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    return bytes;
}

bool PtyPeer::waitQueued(size_t count, std::chrono::milliseconds deadline) const
{
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int queued = 0;
        // FIONREAD counts bytes waiting in the slave's input queue that no descriptor of the
        // terminal has read yet; the queue is checked about every millisecond.
        if (ioctl(m_slaveFd, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= count)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

termios PtyPeer::attributes() const
{
    termios now{};
    if (tcgetattr(m_slaveFd, &now) != 0)
        throw systemError("tcgetattr " + m_slavePath);
    return now;
}

void PtyPeer::hangUp()
{
    if (m_masterFd >= 0)
        close(m_masterFd);
    // Setting -1 makes a second hangUp, and the destructor's call after one, do nothing.
    m_masterFd = -1;
}

std::vector<unsigned char> allByteValues()
{
    std::vector<unsigned char> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

bool sameLine(const termios &a, const termios &b)
{
    // Compares the line speeds through cfgetispeed and cfgetospeed, and all NCCS control
    // characters.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}
