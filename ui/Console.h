// Console: where kv17's command line answers go (--help, --version, a usage
// error), each platform's way (ConsolePosix.cpp, ConsoleWindows.cpp). A
// Windows program with a window has no console of its own: its answers go to
// the console that started it, or to what its output was redirected to, or
// else into a message box, so that they are seen either way.
#pragma once

#include <string>

namespace Console {

// The help's paragraph on where a port's device comes from.
extern const char *const kPortsHelp;

// Text for standard output, and for standard error.
void out(const std::string &text);
void error(const std::string &text);

} // namespace Console
