// kv17-sim: plays the 30-input module on a pseudo-terminal (or on a socket or
// terminal it is given), so that kv17 can be run and tested without the
// hardware. See --help.
#include "DeviceLink.h"
#include "EventLog.h"
#include "PseudoTerminal.h"
#include "ServedLine.h"
#include "SimOptions.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace kv17sim;

namespace {

// The ending signals are taken through a descriptor by the event loop, so
// that the --link symlink is removed however the simulator is stopped.
int blockEndingSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "kv17-sim: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    SimOptions options;
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case OptionsOutcome::Help:
        std::fputs(helpText().c_str(), stdout);
        return 0;
    case OptionsOutcome::Error:
        std::fprintf(stderr, "kv17-sim: %s\nTry 'kv17-sim --help' for more information.\n",
                     error.c_str());
        return 2;
    case OptionsOutcome::Run:
        break;
    }

    // A reader of standard output that goes away must not kill the module.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = blockEndingSignals();
    if (signalFd < 0)
        return fail(std::string("cannot set up signal handling: ") + std::strerror(errno));

    EventLog log;
    if (!options.logPath.empty() && !log.open(options.logPath, error))
        return fail(error);
    PseudoTerminal terminal;
    ServedLine served;
    LineEnd *line = &terminal;
    if (!options.connectPath.empty() || !options.devicePath.empty()) {
        line = &served;
        if (!options.connectPath.empty() ? !served.connectSocket(options.connectPath, error)
                                         : !served.openDevice(options.devicePath, error))
            return fail(error);
    } else if (!terminal.create(error)) {
        return fail(error);
    }
    DeviceLink link;
    if (!options.linkPath.empty() && !link.create(options.linkPath, terminal.slavePath(), error))
        return fail(error);

    // Made before the path is out, so that it sees every open of the port.
    Simulator simulator(options, *line, log, signalFd);

    // The first line is the device path, and whoever waits for it waits now.
    std::printf("%s\n", line->path().c_str());
    std::fflush(stdout);
    const int status = simulator.run();
    ::close(signalFd);
    return status;
}
