// InputMonitor: the link side of kv17 without any window. It opens and closes
// the port, runs the full read of all inputs (ReadInputs) and the drain of
// state reports that each tick of the polling timer performs, keeping
// InputState and the indicators up to date. The window holds one and decides
// what the user sees around it (the failure message, the timer).
#pragma once

#include "IndicatorPanel.h"
#include "InputState.h"

#include <SerialLink.h>

#include <chrono>
#include <functional>
#include <string>

class InputMonitor
{
  public:
    // The clock bounds how long one drain may run; tests pass their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    InputMonitor(SerialLink &link, IndicatorPanel &indicators,
                 Clock clock = &std::chrono::steady_clock::now);

    // OPENCOM with the given settings text; when the port opens, the full read
    // follows. Returns whether the port opened.
    bool openPort(const std::string &settings);

    // CLOSECOM, whether or not a port is open.
    void closePort();

    // Asks the module for all 30 inputs with the four queries, one reply each,
    // then shows every input. A missing reply reads as all off.
    void ReadInputs();

    // Takes the bytes waiting on the link and applies each state report at
    // once. Ends at the first "no byte", after kMaxBytesPerTick bytes, or once
    // it has run for kMaxTickDrainTime, whichever comes first.
    void drainStateReports();

    // Marks every input as no longer coming from a live link: after a failed
    // connect or a lost link, the indicators keep their last states but no
    // longer pass for current.
    void markAllStale();

    const InputState &inputState() const { return m_inputState; }

  private:
    void applyByte(int16_t value);
    void showState(int input, bool on);

    SerialLink &m_link;
    IndicatorPanel &m_indicators;
    Clock m_clock;
    InputState m_inputState{};
};
