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

    // indicators: a panel to set as the design's full read and drain do, or
    // null where the listener is all that is wanted (the port session, whose
    // front ends show the changes at their own pace).
    InputMonitor(SerialLink &link, IndicatorPanel *indicators,
                 Clock clock = &std::chrono::steady_clock::now);

    void setListener(Listener *listener) { m_listener = listener; }

    // OPENCOM with the given settings text; when the port opens, the full read
    // follows. Returns whether the port opened.
    bool openPort(const std::string &settings);

    // CLOSECOM, whether or not a port is open.
    void closePort();

    // Asks the module for all 30 inputs with the four queries, in order, each
    // followed by its read, then shows every input; the indicators change only
    // after all four, never half-way.
    // A query's reply is the one byte that comes for it, no sooner than the
    // module could have answered (kReplyEarliest): bytes waiting before a
    // query are not its reply. A query that gets more than one byte, or a byte
    // too soon, is asked again once the line is quiet, up to kReadTries times
    // a group; so are the groups read since the line was last quiet, whose
    // replies may each have been a state report or an earlier query's late
    // reply, as a slow module's replies can slide one query on. After the
    // last reply the line is watched until kReplyWaitTime has passed since the
    // last query (until it is quiet, for a module that answered later than
    // that): a byte then sends those groups to be read again, and so does a
    // byte dropped while waiting for a quiet line.
    // After a query that got no reply the line is left to fall quiet and what
    // comes late is dropped, so that a slow module's late reply is never taken
    // for a later query's. A module that sent nothing during such a wait is
    // silent rather than slow: its later unanswered queries are not waited
    // for one by one, but then any byte a later query gets is read again
    // after a quiet line, and the full read ends with the wait.
    // A dropped byte that could be a state report makes the input it names
    // unknown until a clean read of its group, which follows where tries are
    // left. A group that cannot be read cleanly, or whose query gets no reply,
    // stays unknown: its indicators keep their last states, greyed.
    // Report-like bytes waiting before the first query are applied as state
    // reports, unless the last full read ended on a line that never fell
    // quiet.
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
    struct FullRead;

    // One query of a full read and its reply, or the read again of a group.
    void readGroup(FullRead &read, int group);
    // After the replies: reads until no reply can be on its way any more
    // (a quiet line, where the module has answered later than the reply wait).
    // A byte that comes makes the groups read since the line was last quiet
    // unknown, and the line is waited for.
    void confirmReplies(FullRead &read);
    // Reads until the line has been quiet for kSettleQuietTime; the inputs
    // named by dropped bytes that could be state reports become unknown to
    // read, and so do the groups read since the line was last quiet, since a
    // dropped byte may be the true reply of one of them. Returns false when the line never fell
    // quiet within kSettleMostTime; heardNothing tells whether any byte came meanwhile.
    bool settle(FullRead &read, bool &heardNothing);
    void applyByte(int16_t value);
    void showState(int input, bool on);
    void learn(int input, bool on, kv17::ChangeSource source);

    SerialLink &m_link;
    IndicatorPanel *m_indicators;
    Clock m_clock;
    Listener *m_listener = nullptr;
    InputState m_inputState{};
    std::array<kv17::InputValue, kv17::kInputCount> m_values;
    // The last full read ended on a line that never fell quiet: whatever
    // waits now may hold late replies.
    bool m_lastReadCut = false;
};
