#include "InputMonitor.h"

#include <algorithm>

namespace {

// Link calls one blocking full read may make: a bound for a link whose clock
// does not move, far above what a real one needs (each empty read waits two
// character times).
constexpr int kMaxReadCalls = 20000;
// libquarn's shortest wait for a byte.
constexpr std::chrono::milliseconds kShortestReadWait{1};

} // namespace

InputMonitor::InputMonitor(SerialLink &link, IndicatorPanel *indicators, Clock clock)
    : m_link(link), m_indicators(indicators), m_clock(std::move(clock))
{
    m_values.fill(kv17::InputValue::Unknown);
}

bool InputMonitor::open(const std::string &settings)
{
    m_read.reset();
    // Any value but 0 means open, negative ones included.
    return m_link.OPENCOM(settings) != kv17::kOpenFailed;
}

bool InputMonitor::openPort(const std::string &settings)
{
    if (!open(settings))
        return false;
    ReadInputs();
    return true;
}

void InputMonitor::closePort()
{
    m_read.reset();
    m_link.CLOSECOM();
}

void InputMonitor::ReadInputs()
{
    endFullRead(runFullRead());
}

kv17::FullReadDecision InputMonitor::runFullRead()
{
    beginFullRead();
    kv17::FullReadDecision decision = stepFullRead();
    for (int calls = 0;
         decision.step == kv17::FullReadDecision::Step::Wait && calls < kMaxReadCalls; ++calls) {
        const int16_t value = m_link.READBYTE();
        if (value != kv17::kNoByte) {
            m_read->log.heard(value, fullReadTime());
        } else {
            // The link waited for a byte: at least its shortest wait, and the
            // reply wait after a query.
            kv17::ReadTime waited = fullReadTime() + kShortestReadWait;
            const auto &events = m_read->log.events;
            if (!events.empty() && events.back().query)
                waited = std::max(waited, events.back().at + kv17::kReplyWaitTime);
            m_read->waited = waited;
        }
        decision = stepFullRead();
    }
    return decision;
}

kv17::ReadTime InputMonitor::fullReadTime() const
{
    return std::max(std::chrono::duration_cast<kv17::ReadTime>(m_clock() - m_read->start),
                    m_read->waited);
}

void InputMonitor::beginFullRead()
{
    m_read.emplace(RunningRead{{}, m_clock()});
    hearReplies();
}

void InputMonitor::hearReplies()
{
    if (!m_read)
        return;
    for (int taken = 0; taken < kv17::kMaxBytesPerTick; ++taken) {
        const int16_t value = m_link.READBYTE();
        if (value == kv17::kNoByte)
            return;
        m_read->log.heard(value, fullReadTime());
    }
}

kv17::FullReadDecision InputMonitor::stepFullRead()
{
    for (;;) {
        kv17::FullReadDecision decision = kv17::decideFullRead(m_read->log, fullReadTime());
        if (decision.step != kv17::FullReadDecision::Step::Query)
            return decision;
        m_link.SENDBYTE(kv17::kInputQueries.at(static_cast<size_t>(decision.group)).command);
        m_read->log.sent(decision.group, fullReadTime());
    }
}

kv17::FullReadDecision InputMonitor::fullReadSoFar() const
{
    return kv17::decideFullRead(m_read->log, fullReadTime());
}

void InputMonitor::endFullRead(const kv17::FullReadDecision &decision)
{
    m_read.reset();
    // Only now, so the panel never shows a half-read state. An input not
    // known keeps its last state, no longer passing for live.
    for (int input = 0; input < kv17::kInputCount; ++input) {
        const auto at = static_cast<size_t>(input);
        if (decision.values[at] != kv17::InputValue::Unknown) {
            const bool on = decision.values[at] == kv17::InputValue::On;
            m_inputState[at] = on ? 1 : 0;
            learn(input, on, decision.sources[at]);
        } else {
            m_values[at] = kv17::InputValue::Unknown;
        }
        if (m_indicators != nullptr) {
            m_indicators->setChecked(input, m_inputState[at] != 0);
            m_indicators->setLive(input, m_values[at] != kv17::InputValue::Unknown);
        }
    }
}

void InputMonitor::markAllUnknown()
{
    for (int input = 0; input < kv17::kInputCount; ++input) {
        m_values[static_cast<size_t>(input)] = kv17::InputValue::Unknown;
        if (m_indicators != nullptr)
            m_indicators->setLive(input, false);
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
    const int input = kv17::reportedInput(value, on);
    // Anything else, 0 and stray query codes included, is dropped.
    if (input >= 0)
        showState(input, on);
}

void InputMonitor::showState(int input, bool on)
{
    m_inputState[static_cast<size_t>(input)] = on ? 1 : 0;
    if (m_indicators != nullptr)
        m_indicators->setChecked(input, on);
    learn(input, on, kv17::ChangeSource::StateReport);
    // The module just said so: whatever was stale about it is current now.
    if (m_indicators != nullptr)
        m_indicators->setLive(input, true);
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
