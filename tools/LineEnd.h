// LineEnd: the simulator's end of the serial line, as ModuleLine sees it.
// Either its own pseudo-terminal (PseudoTerminal) or a line served on an
// existing socket or terminal device (ServedLine).
#pragma once

#include <string>

namespace kv17sim {

class LineEnd
{
  public:
    virtual ~LineEnd() = default;

    // The descriptor bytes are read from and written to; non-blocking.
    virtual int fd() const = 0;
    // What a program opens to reach the module (or what is served), printed
    // as the first line and logged at start.
    virtual const std::string &path() const = 0;
    // The device whose opens and closes show whether a program is connected;
    // empty when there is none to watch.
    virtual const std::string &watchedDevice() const = 0;
    // True while a program is connected (asks the kernel now).
    virtual bool peerPresent() const = 0;
};

} // namespace kv17sim
