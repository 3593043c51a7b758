// ArrivalTiming: how late a program stamped the changes that the simulator's
// state reports made, from the simulator's log of what it sent. Shared by the
// tests and the benchmark that check the engine's arrival stamps.
#pragma once

#include "SimulatorProcess.h"

#include <array>
#include <vector>

namespace ArrivalTiming {

// A change as the program stamped it: input 0 to 29, its new state, and the
// stamp on the boot clock in seconds.
struct Stamped
{
    int input;
    bool on;
    double time;
};

// The reports among sent that changed an input (starting from known, 1 for
// on), matched in order with changes; for each, stamp minus send time in
// milliseconds. Empty when a change does not match its report.
inline std::vector<double> errorsMs(const std::vector<SimulatorProcess::SentByte> &sent,
                                    const std::vector<Stamped> &changes, std::array<int, 30> known)
{
    std::vector<double> errors;
    size_t next = 0;
    for (const SimulatorProcess::SentByte &report : sent) {
        const bool on = report.byte > 0x80;
        const int input = report.byte - (on ? 0x81 : 0x41);
        if (input < 0 || input >= 30 || known[static_cast<size_t>(input)] == int(on))
            continue;
        known[static_cast<size_t>(input)] = on;
        if (next >= changes.size())
            break;
        const Stamped &change = changes[next++];
        if (change.input != input || change.on != on)
            return {};
        errors.push_back((change.time - report.time) * 1000.0);
    }
    return errors;
}

} // namespace ArrivalTiming
