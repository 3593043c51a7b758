// ChangeCounters: how often each input went on and went off as the module
// reported it, for the Modbus input registers 101-160. Counted are the
// engine's InputChange events whose source is a state report, by the state
// they brought (a report that brings an unknown input back counts too: the
// module reports only changes). The full read's changes are not counted: they
// tell a state, not an edge. 16 bits each, wrapping, from 0 at kv17d's start.
#pragma once

#include "DaemonConfig.h"

#include <InputEvents.h>

#include <array>
#include <cstdint>

namespace kv17d {

class ChangeCounters
{
  public:
    void count(const kv17::InputChange &change)
    {
        if (change.source != kv17::ChangeSource::StateReport || change.input < 0 ||
            change.input >= kInputCount)
            return;
        auto &counter = change.on ? m_toOn : m_toOff;
        ++counter[static_cast<size_t>(change.input)];
    }

    uint16_t toOn(int input) const { return m_toOn[static_cast<size_t>(input)]; }
    uint16_t toOff(int input) const { return m_toOff[static_cast<size_t>(input)]; }

  private:
    std::array<uint16_t, kInputCount> m_toOn{};
    std::array<uint16_t, kInputCount> m_toOff{};
};

} // namespace kv17d
