#include "InputMonitor.h"

#include <array>

InputMonitor::InputMonitor(SerialLink &link, IndicatorPanel &indicators, Clock clock)
    : m_link(link), m_indicators(indicators), m_clock(std::move(clock))
{
}

bool InputMonitor::openPort(const std::string &settings)
{
    // Any value but 0 means open, negative ones included.
    if (m_link.OPENCOM(settings) == kv17::kOpenFailed)
        return false;
    ReadInputs();
    return true;
}

void InputMonitor::closePort()
{
    m_link.CLOSECOM();
}

void InputMonitor::ReadInputs()
{
    std::array<bool, kv17::kInputCount> answered{};
    for (const kv17::InputQuery &query : kv17::kInputQueries) {
        m_link.SENDBYTE(query.command);
        // Whatever byte comes first is taken as the reply, even one that was
        // already waiting; there is no way to tell them apart.
        int reply = m_link.READBYTE();
        const bool gotReply = reply != kv17::kNoByte;
        if (!gotReply)
            reply = 0;
        for (int bit = 0; bit < query.bitCount; ++bit) {
            m_inputState[query.firstInput + bit] = (reply >> bit) & 1;
            answered[query.firstInput + bit] = gotReply;
        }
    }
    // Only after all four replies, so the panel never shows a half-read state.
    // A group without a reply reads as all off, but does not pass for live.
    for (int input = 0; input < kv17::kInputCount; ++input) {
        m_indicators.setChecked(input, m_inputState[input] != 0);
        m_indicators.setLive(input, answered[input]);
    }
}

void InputMonitor::markAllStale()
{
    for (int input = 0; input < kv17::kInputCount; ++input)
        m_indicators.setLive(input, false);
}

void InputMonitor::drainStateReports()
{
    const auto deadline = m_clock() + kv17::kMaxTickDrainTime;
    for (int taken = 0; taken < kv17::kMaxBytesPerTick; ++taken) {
        if (taken > 0 && m_clock() >= deadline)
            return;
        const int16_t value = m_link.READBYTE();
        if (value == kv17::kNoByte)
            return;
        applyByte(value);
    }
}

void InputMonitor::applyByte(int16_t value)
{
    if (value > kv17::kReportOnBase && value <= kv17::kReportOnBase + kv17::kInputCount) {
        showState(value - kv17::kReportOnBase - 1, true);
    } else if (value > kv17::kReportOffBase && value <= kv17::kReportOffBase + kv17::kInputCount) {
        showState(value - kv17::kReportOffBase - 1, false);
    }
    // Anything else, 0 and stray query codes included, is dropped.
}

void InputMonitor::showState(int input, bool on)
{
    m_inputState[input] = on ? 1 : 0;
    m_indicators.setChecked(input, on);
    // The module just said so: whatever was stale about it is current now.
    m_indicators.setLive(input, true);
}
