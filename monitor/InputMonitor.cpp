#include "InputMonitor.h"

namespace {

// The input a state report names, or -1 for a byte that is none.
int reportedInput(int value, bool &on)
{
    if (value > kv17::kReportOnBase && value <= kv17::kReportOnBase + kv17::kInputCount) {
        on = true;
        return value - kv17::kReportOnBase - 1;
    }
    if (value > kv17::kReportOffBase && value <= kv17::kReportOffBase + kv17::kInputCount) {
        on = false;
        return value - kv17::kReportOffBase - 1;
    }
    return -1;
}

} // namespace

InputMonitor::InputMonitor(SerialLink &link, IndicatorPanel &indicators, Clock clock)
    : m_link(link), m_indicators(indicators), m_clock(std::move(clock))
{
    m_values.fill(kv17::InputValue::Unknown);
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
    std::array<bool, kv17::kInputCount> untrusted{};
    std::array<int, kv17::kInputCount> replyBit{};
    // Once a wait for quiet has heard nothing at all, the module is silent
    // rather than slow, and later queries it leaves unanswered need no wait.
    bool silent = false;
    for (const kv17::InputQuery &query : kv17::kInputQueries) {
        m_link.SENDBYTE(query.command);
        // Whatever byte comes first is taken as the reply, even one that was
        // already waiting; there is no way to tell them apart.
        const int reply = m_link.READBYTE();
        if (reply == kv17::kNoByte) {
            if (silent)
                continue;
            int dropped = 0;
            if (!settle(untrusted, dropped))
                break;
            silent = dropped == 0;
            continue;
        }
        for (int bit = 0; bit < query.bitCount; ++bit) {
            const auto input = static_cast<size_t>(query.firstInput + bit);
            answered[input] = true;
            // A reply is newer than any report dropped before it.
            untrusted[input] = false;
            replyBit[input] = (reply >> bit) & 1;
        }
    }
    // Only after all four replies, so the panel never shows a half-read state.
    // A group without a reply keeps its last states, no longer passing for live.
    for (int input = 0; input < kv17::kInputCount; ++input) {
        const auto at = static_cast<size_t>(input);
        if (answered[at] && !untrusted[at]) {
            m_inputState[at] = static_cast<int16_t>(replyBit[at]);
            learn(input, replyBit[at] != 0, kv17::ChangeSource::FullRead);
        } else {
            m_values[at] = kv17::InputValue::Unknown;
        }
        m_indicators.setChecked(input, m_inputState[at] != 0);
        m_indicators.setLive(input, m_values[at] != kv17::InputValue::Unknown);
    }
}

bool InputMonitor::settle(std::array<bool, kv17::kInputCount> &untrusted, int &dropped)
{
    const auto start = m_clock();
    auto lastByte = start;
    int emptyReads = 0;
    for (dropped = 0; dropped < kv17::kSettleMostBytes;) {
        const int16_t value = m_link.READBYTE();
        const auto now = m_clock();
        if (value == kv17::kNoByte) {
            if (now - lastByte >= kv17::kSettleQuietTime || ++emptyReads >= kv17::kSettleQuietReads)
                return true;
            continue;
        }
        if (now - start >= kv17::kSettleMostTime)
            return false;
        lastByte = now;
        emptyReads = 0;
        ++dropped;
        bool on = false;
        const int input = reportedInput(value, on);
        if (input >= 0)
            untrusted[static_cast<size_t>(input)] = true;
    }
    return false;
}

void InputMonitor::markAllUnknown()
{
    for (int input = 0; input < kv17::kInputCount; ++input) {
        m_values[static_cast<size_t>(input)] = kv17::InputValue::Unknown;
        m_indicators.setLive(input, false);
    }
}

bool InputMonitor::drainStateReports(std::chrono::milliseconds timeBound)
{
    const auto deadline = m_clock() + timeBound;
    for (int taken = 0; taken < kv17::kMaxBytesPerTick; ++taken) {
        if (taken > 0 && m_clock() >= deadline)
            return false;
        const int16_t value = m_link.READBYTE();
        if (value == kv17::kNoByte)
            return true;
        applyByte(value);
    }
    return false;
}

void InputMonitor::applyByte(int16_t value)
{
    bool on = false;
    const int input = reportedInput(value, on);
    // Anything else, 0 and stray query codes included, is dropped.
    if (input >= 0)
        showState(input, on);
}

void InputMonitor::showState(int input, bool on)
{
    m_inputState[static_cast<size_t>(input)] = on ? 1 : 0;
    m_indicators.setChecked(input, on);
    learn(input, on, kv17::ChangeSource::StateReport);
    // The module just said so: whatever was stale about it is current now.
    m_indicators.setLive(input, true);
}

void InputMonitor::learn(int input, bool on, kv17::ChangeSource source)
{
    const kv17::InputValue value = on ? kv17::InputValue::On : kv17::InputValue::Off;
    auto &known = m_values[static_cast<size_t>(input)];
    if (known == value)
        return;
    known = value;
    if (m_listener != nullptr)
        m_listener->changed(input, on, source);
}
