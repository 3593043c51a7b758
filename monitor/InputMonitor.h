// InputMonitor: the protocol side of kv17 without any window. It opens and
// closes the port, runs the full read of all inputs (ReadInputs) and the drain
// of state reports, keeping InputState, what is known of each input and the
// indicators up to date, and tells a listener of every change it applies.
// PortSession holds one and runs the port's life around it.
#pragma once

#include "FullReadDecision.h"
#include "IndicatorPanel.h"
#include "InputEvents.h"
#include "InputState.h"

#include <SerialLink.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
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

    // indicators: a panel to set as the design's full read and drain do, or
    // null where the listener is all that is wanted (the port session, whose
    // front ends show the changes at their own pace).
    InputMonitor(SerialLink &link, IndicatorPanel *indicators,
                 Clock clock = &std::chrono::steady_clock::now);

    void setListener(Listener *listener) { m_listener = listener; }

    // OPENCOM with the given settings text; when the port opens, the full read
    // follows. Returns whether the port opened.
    bool openPort(const std::string &settings);
    // OPENCOM alone; whoever opens this way runs the full read in steps.
    bool open(const std::string &settings);

    // CLOSECOM, whether or not a port is open. A full read under way ends
    // with nothing shown.
    void closePort();

    // Asks the module for all 30 inputs with the four queries, in order, and
    // then shows every input; the indicators change only at the end, never
    // half-way. What each byte is, and which group to ask (again) next, is
    // decided by decideFullRead (FullReadDecision.h): a reply is taken only
    // where it cannot be a state report or a second read confirms it, so an
    // input is never shown known with a state the module did not have. A group
    // that cannot be read cleanly, or whose query gets no reply, stays unknown:
    // its indicators keep their last states, greyed. This one waits in the
    // link's READBYTE; PortSession runs the same steps from its event loop.
    void ReadInputs();
    // The same full read, waiting in the link, without showing what it
    // learnt: endFullRead does that.
    kv17::FullReadDecision runFullRead();

    // The full read in steps, for a driver that waits elsewhere. begin takes
    // what is waiting on the line (sent before the first query); hear takes
    // the bytes that have come since, up to the first "no byte"; step sends
    // the queries that are due and says what to wait for, or that it is done;
    // end shows what it learnt.
    void beginFullRead();
    void hearReplies();
    kv17::FullReadDecision stepFullRead();
    void endFullRead(const kv17::FullReadDecision &decision);
    // What the running full read has learnt so far, sending nothing.
    kv17::FullReadDecision fullReadSoFar() const;
    // The time since the running full read began, on the monitor's clock.
    kv17::ReadTime fullReadTime() const;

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
    // A full read under way: what it has sent and heard, from when it began.
    struct RunningRead
    {
        kv17::FullReadLog log;
        std::chrono::steady_clock::time_point start;
        // What READBYTE's "no byte" says has passed at the least: its wait
        // (a link whose clock does not move with its waits still ends them).
        kv17::ReadTime waited{};
    };
    void applyByte(int16_t value);
    void showState(int input, bool on);
    void learn(int input, bool on, kv17::ChangeSource source);

    SerialLink &m_link;
    IndicatorPanel *m_indicators;
    Clock m_clock;
    Listener *m_listener = nullptr;
    InputState m_inputState{};
    std::array<kv17::InputValue, kv17::kInputCount> m_values;
    std::optional<RunningRead> m_read;
};
