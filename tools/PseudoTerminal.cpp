/*
 * Creates a pty pair, sets both ends to raw 9600 8N1, and answers whether a program holds the
 * slave open by polling the master for POLLHUP. create has to succeed before peerPresent means
 * anything.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kv17sim {

void makeRaw9600(termios &settings)
{
    cfmakeraw(&settings);
    // After cfmakeraw, the size, parity, stop-bit and hardware flow bits are cleared and CS8 is
    // set: 8 data bits, no parity, one stop bit; CLOCAL ignores the modem control lines.
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A read returns as soon as one byte is there, with no inter-byte timer.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
}

namespace {

std::string failure(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    if (m_master >= 0)
        ::close(m_master);
}

bool PseudoTerminal::create(std::string &error)
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) {
        error = failure("cannot create a pseudo-terminal");
        return false;
    }
    // The slave can only be opened once the master has been granted and unlocked.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = failure("cannot unlock the pseudo-terminal");
        return false;
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        error = failure("cannot name the pseudo-terminal");
        return false;
    }
    m_slavePath = name;

    termios settings{};
    // The master's settings are applied when they can be read; a failure here is not reported.
    if (tcgetattr(m_master, &settings) == 0) {
        makeRaw9600(settings);
        tcsetattr(m_master, TCSANOW, &settings);
    }

    // The slave's settings outlive this open: the master keeps the pair alive,
    // so the next opener finds the line raw. Closing it also puts the master in
    // the hung-up state that stands for "no program connected".
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = failure("cannot open the pseudo-terminal's slave");
        return false;
    }
    bool configured = tcgetattr(slave, &settings) == 0;
    if (configured) {
        makeRaw9600(settings);
        configured = tcsetattr(slave, TCSANOW, &settings) == 0;
    }
    if (!configured)
        error = failure("cannot configure the pseudo-terminal's slave");
    ::close(slave);
    return configured;
}

bool PseudoTerminal::peerPresent() const
{
    // A zero timeout makes this a snapshot; the poll is repeated only if a signal interrupts it.
    pollfd entry{m_master, POLLIN, 0};
    while (::poll(&entry, 1, 0) < 0 && errno == EINTR) {
    }
    return (entry.revents & POLLHUP) == 0;
}

} // namespace kv17sim
