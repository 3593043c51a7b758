#include "InputMonitor.h"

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
    for (const kv17::InputQuery &query : kv17::kInputQueries) {
        m_link.SENDBYTE(query.command);
        // Whatever byte comes first is taken as the reply, even one that was
        // already waiting; there is no way to tell them apart.
        int reply = m_link.READBYTE();
        if (reply == kv17::kNoByte)
            reply = 0;
        for (int bit = 0; bit < query.bitCount; ++bit)
            m_inputState[query.firstInput + bit] = (reply >> bit) & 1;
    }
    // Only after all four replies, so the panel never shows a half-read state.
    for (int input = 0; input < kv17::kInputCount; ++input)
        m_indicators.setChecked(input, m_inputState[input] != 0);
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
        const int input = value - kv17::kReportOnBase - 1;
        m_inputState[input] = 1;
        m_indicators.setChecked(input, true);
    } else if (value > kv17::kReportOffBase && value <= kv17::kReportOffBase + kv17::kInputCount) {
        const int input = value - kv17::kReportOffBase - 1;
        m_inputState[input] = 0;
        m_indicators.setChecked(input, false);
    }
    // Anything else, 0 and stray query codes included, is dropped.
}
