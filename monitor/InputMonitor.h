// InputMonitor: the protocol side of kv17 without any window. It opens and
// closes the port, runs the full read of all inputs (ReadInputs) and the drain
// of state reports, keeping InputState, what is known of each input and the
// indicators up to date, and tells a listener of every change it applies.
// PortSession holds one and runs the port's life around it.
#pragma once

#include "IndicatorPanel.h"
#include "InputEvents.h"
#include "InputState.h"

#include <SerialLink.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>

class InputMonitor
{
  public:
    // The clock bounds how long one drain or one wait for a quiet line may
    // run; tests pass their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Hears of each change as it is applied: an input took a known state it
    // did not have.
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void changed(int input, bool on, kv17::ChangeSource source) = 0;
    };

    InputMonitor(SerialLink &link, IndicatorPanel &indicators,
                 Clock clock = &std::chrono::steady_clock::now);

    void setListener(Listener *listener) { m_listener = listener; }

    // OPENCOM with the given settings text; when the port opens, the full read
    // follows. Returns whether the port opened.
    bool openPort(const std::string &settings);

    // CLOSECOM, whether or not a port is open.
    void closePort();

    // Asks the module for all 30 inputs with the four queries, one reply each,
    // then shows every input. A group whose query gets no reply stays unknown:
    // its indicators keep their last states, greyed. After a query that got no
    // reply the line is left to fall quiet and whatever came late is dropped,
    // so that a slow module's late reply is never taken for the next query's;
    // an input named by a dropped byte that could be a state report is unknown
    // too, since its report may have been among them. A module that sent
    // nothing at all meanwhile is silent, not slow: its later unanswered
    // queries need no such wait.
    void ReadInputs();

    // Takes the bytes waiting on the link and applies each state report at
    // once. Ends at the first "no byte", after kMaxBytesPerTick bytes, or once
    // it has run for kMaxTickDrainTime, whichever comes first. Returns whether
    // it met the end of what was waiting ("no byte").
    // A shorter time bound may be given (the drain on arrival takes what has
    // come and gives the event loop back at once, rather than chasing a
    // line that never pauses).
    bool drainStateReports(std::chrono::milliseconds timeBound = kv17::kMaxTickDrainTime);

    // Every input is unknown: after a failed connect or a lost link the
    // indicators keep their last states but no longer pass for current.
    void markAllUnknown();

    kv17::InputValue value(int input) const { return m_values.at(static_cast<size_t>(input)); }
    const InputState &inputState() const { return m_inputState; }

  private:
    // Reads until the line has been quiet for kSettleQuietTime. Inputs named
    // by a dropped report-like byte are marked in untrusted; dropped counts
    // the bytes. Returns false when the line never fell quiet within
    // kSettleMostTime.
    bool settle(std::array<bool, kv17::kInputCount> &untrusted, int &dropped);
    void applyByte(int16_t value);
    void showState(int input, bool on);
    void learn(int input, bool on, kv17::ChangeSource source);

    SerialLink &m_link;
    IndicatorPanel &m_indicators;
    Clock m_clock;
    Listener *m_listener = nullptr;
    InputState m_inputState{};
    std::array<kv17::InputValue, kv17::kInputCount> m_values;
};
