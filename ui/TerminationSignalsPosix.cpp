// Stop requests on POSIX systems: SIGHUP, SIGTERM and SIGINT, through the
// engine's SignalSocket.
#include "TerminationSignals.h"

#include <SignalSocket.h>

#include <csignal>

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // The signals that end a program by default and come from outside it;
    // SIGHUP and SIGINT stay ignored when the starter chose so (nohup, a
    // shell's background job).
    auto *socket = new kv17::SignalSocket({SIGHUP, SIGTERM, SIGINT}, {SIGHUP, SIGINT}, this);
    m_watch = socket;
    connect(socket, &kv17::SignalSocket::received, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals()
{
    delete m_watch;
    m_watch = nullptr;
}

void TerminationSignals::drain()
{
    emit received();
}
