/*
 * The constructor makes a non-blocking socket pair in the global and installs onSignal for each
 * signal. The handler writes one byte to end 0. A notifier on end 1 calls drain in the event loop,
 * which empties the socket and emits received once, however many signals came. The destructor
 * restores the defaults, closes both ends and resets the global.
 */
#include "SignalSocket.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kv17 {

namespace {

// One instance per process; the handler can reach nothing but this.
int g_socketPair[2] = {-1, -1};

extern "C" void onSignal(int)
{
    // The write may change errno, and the code the signal interrupted may be about to read errno.
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket only means a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_socketPair[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalSocket::SignalSocket(std::initializer_list<int> handled,
                           std::initializer_list<int> keptWhenIgnored, QObject *parent)
    : QObject(parent)
{
    // A second instance returns here with no notifier: it is inactive and handles nothing.
    if (g_socketPair[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_socketPair) != 0)
        return;
    m_notifier = new QSocketNotifier(g_socketPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalSocket::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : handled) {
        struct sigaction inherited = {};
        const bool keepIgnored = std::find(keptWhenIgnored.begin(), keptWhenIgnored.end(),
                                           number) != keptWhenIgnored.end();
        // With a null new action, sigaction only reports the current one.
        if (keepIgnored && ::sigaction(number, nullptr, &inherited) == 0 &&
            inherited.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(number, &action, nullptr) == 0)
            m_handled.push_back(number);
    }
}

SignalSocket::~SignalSocket()
{
    // An instance without a pair must not touch the handlers or close another instance's sockets.
    if (m_notifier == nullptr)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : m_handled)
        ::sigaction(number, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_socketPair[0]);
    ::close(g_socketPair[1]);
    g_socketPair[0] = g_socketPair[1] = -1;
}

void SignalSocket::drain()
{
    char buffer[64];
    // The read end is non-blocking, so the loop stops once the socket is empty.
    while (::read(g_socketPair[1], buffer, sizeof buffer) > 0) {
    }
    emit received();
}

} // namespace kv17
