// kv17's command line answers on POSIX systems: standard output and error.
#include "Console.h"

#include <cstdio>

namespace Console {

const char *const kPortsHelp =
    "Ports: COMn is the device in QUARN_COMn when that is set, else the one mapped in\n"
    "~/.config/quarn/ports.conf (the user's), else in /etc/quarn/ports.conf, else\n"
    "/dev/ttyS<n-1>. See kv17(1).\n";

void out(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void error(const std::string &text)
{
    std::fputs(text.c_str(), stderr);
}

} // namespace Console
