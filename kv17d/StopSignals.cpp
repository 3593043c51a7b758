#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kv17d {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// One instance per process; the handler can reach nothing but this.
int g_socketPair[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket only means a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_socketPair[0], &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_socketPair) != 0)
        return;
    m_notifier = new QSocketNotifier(g_socketPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::drain);
    setHandler(onStopSignal);
}

StopSignals::~StopSignals()
{
    if (g_socketPair[0] < 0)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_socketPair[0]);
    ::close(g_socketPair[1]);
    g_socketPair[0] = g_socketPair[1] = -1;
}

void StopSignals::drain()
{
    char buffer[64];
    while (::read(g_socketPair[1], buffer, sizeof buffer) > 0) {
    }
    emit received();
}

} // namespace kv17d
