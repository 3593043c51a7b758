/*
 * Forwards SIGTERM, SIGINT and SIGHUP, caught by a SignalSocket this object owns, as received().
 */
#include "StopSignals.h"

#include <SignalSocket.h>

#include <csignal>

namespace kv17d {

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    auto *socket = new kv17::SignalSocket({SIGTERM, SIGINT, SIGHUP}, {}, this);
    connect(socket, &kv17::SignalSocket::received, this, &StopSignals::received);
}

} // namespace kv17d
