// Synthetic engine events for the history tests: changes and link events at
// chosen times, as a session would emit them, on two clocks that can part
// (the wall clock set back, or the boot clock on through a suspend) and a
// sequence that counts up.
#pragma once

#include <InputEvents.h>

#include <chrono>
#include <variant>
#include <vector>

namespace kv17::testing {

using Event = std::variant<InputChange, LinkEvent>;

class EventScript
{
  public:
    explicit EventScript(
        kv17::BootClock::time_point start = kv17::BootClock::now(),
        std::chrono::system_clock::time_point wallStart =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(1'797'000'000'000)))
        : m_start(start), m_wallStart(wallStart), m_monotonic(start), m_wall(wallStart)
    {
    }

    // Moves both clocks on.
    EventScript &wait(std::chrono::microseconds time)
    {
        m_monotonic += time;
        m_wall += time;
        return *this;
    }
    // The wall clock set back (or on), the monotonic clock unmoved.
    EventScript &setWallBy(std::chrono::milliseconds shift)
    {
        m_wall += shift;
        return *this;
    }

    EventScript &change(int input, bool on, ChangeSource source = ChangeSource::StateReport)
    {
        events.emplace_back(InputChange{input, on, source, stamp()});
        return *this;
    }
    EventScript &link(LinkEventKind kind, int port = 0, std::string reason = {})
    {
        events.emplace_back(LinkEvent{kind, port, "/dev/ttyUSB" + std::to_string(port),
                                      std::move(reason), stamp()});
        return *this;
    }
    // A full read after a connect: each answered input gets its value, a
    // group that did not answer (silentGroup, -1 for none) gets nothing.
    EventScript &fullRead(uint32_t onInputs, int silentGroup = -1)
    {
        for (int input = 0; input < 30; ++input)
            if (input / 8 != silentGroup)
                change(input, (onInputs >> input & 1u) != 0, ChangeSource::FullRead);
        return *this;
    }

    // Where the script began, and where it is now.
    kv17::BootClock::time_point start() const { return m_start; }
    std::chrono::system_clock::time_point wallStart() const { return m_wallStart; }
    kv17::BootClock::time_point monotonic() const { return m_monotonic; }
    std::chrono::system_clock::time_point wall() const { return m_wall; }

    template <typename Sink> void feed(Sink &&sink) const
    {
        for (const Event &event : events)
            std::visit(sink, event);
    }

    std::vector<Event> events;

  private:
    EventStamp stamp() { return EventStamp{m_monotonic, m_wall, ++m_sequence}; }

    kv17::BootClock::time_point m_start;
    std::chrono::system_clock::time_point m_wallStart;
    kv17::BootClock::time_point m_monotonic;
    std::chrono::system_clock::time_point m_wall;
    uint64_t m_sequence = 0;
};

} // namespace kv17::testing
