// Stop requests on POSIX systems: SIGHUP, SIGTERM and SIGINT, through a
// socket pair that the handler writes one byte to.
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One instance per process; the handler can reach nothing but this.
int g_socketPair[2] = {-1, -1};

// The signals that end a program by default and come from outside it.
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT};
// Those a starter may have set to be ignored on purpose: nohup ignores
// SIGHUP, a shell ignores SIGINT for a job it puts in the background. Such a
// choice is kept, as other programs keep it.
bool ignoredWhenInherited(int number)
{
    return number == SIGHUP || number == SIGINT;
}
bool g_handled[NSIG] = {};

extern "C" void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket only means a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_socketPair[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_socketPair) != 0)
        return;

    auto *notifier = new QSocketNotifier(g_socketPair[1], QSocketNotifier::Read, this);
    m_watch = notifier;
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndingSignals) {
        struct sigaction inherited = {};
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN &&
            ignoredWhenInherited(number))
            continue;
        g_handled[number] = ::sigaction(number, &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    if (g_socketPair[0] < 0)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kEndingSignals) {
        if (g_handled[number])
            ::sigaction(number, &action, nullptr);
        g_handled[number] = false;
    }
    delete m_watch;
    m_watch = nullptr;
    ::close(g_socketPair[0]);
    ::close(g_socketPair[1]);
    g_socketPair[0] = g_socketPair[1] = -1;
}

void TerminationSignals::drain()
{
    char buffer[64];
    while (::read(g_socketPair[1], buffer, sizeof buffer) > 0) {
    }
    emit received();
}
