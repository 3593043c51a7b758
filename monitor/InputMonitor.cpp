#include "InputMonitor.h"

#include <vector>

namespace {

constexpr size_t kGroupCount = kv17::kInputQueries.size();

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

InputMonitor::InputMonitor(SerialLink &link, IndicatorPanel *indicators, Clock clock)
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

// What one full read has learnt so far, in the order it learnt it: a later
// clean reply or report replaces what came before, and a dropped byte that
// could be a report makes the input it names unknown again.
struct InputMonitor::FullRead
{
    std::array<kv17::InputValue, kv17::kInputCount> value;
    std::array<kv17::ChangeSource, kv17::kInputCount> source;
    // Reads of each group that got more than one byte or one too soon.
    std::array<int, kGroupCount> failures{};
    std::array<bool, kGroupCount> unanswered{};
    int queries = 0;
    std::chrono::steady_clock::time_point lastQuery{};
    // The groups whose replies were taken with no quiet line since (bit g):
    // a byte that comes later may be the true reply of one of them, arriving
    // late, and the byte taken a state report or another group's late reply.
    unsigned provisional = 0;
    // Of those, the groups from the first whose reply could have been a
    // state report on. Only a report taken for a reply makes the replies
    // after it slide one query on; a byte that cannot be a report is a
    // reply, so replies that are all such bytes are each their own query's.
    unsigned suspect = 0;
    // The reply each group had when it was last taken, and the one it had
    // before it was sent back to be read again (-1: none): two clean reads
    // that agree confirm a group, so that a module whose reports keep coming
    // soon after the last reply is still read.
    std::array<int, kGroupCount> taken{};
    std::array<int, kGroupCount> earlier{};
    // A query went unanswered and the line has not been waited for since, so
    // a byte that comes for a later query may be its late reply.
    bool lateReplyPending = false;
    // A wait for a quiet line heard nothing: the module is silent, not slow.
    bool silent = false;
    // A wait after an unanswered query heard something: the module may answer
    // later than the reply wait, so replies are only confirmed by a quiet line.
    bool slow = false;
    // The line never fell quiet: the read ends with what it has.
    bool cut = false;

    FullRead()
    {
        taken.fill(-1);
        earlier.fill(-1);
        value.fill(kv17::InputValue::Unknown);
        source.fill(kv17::ChangeSource::FullRead);
    }

    bool needsRead(size_t group) const
    {
        if (unanswered[group] || failures[group] >= kv17::kReadTries ||
            queries >= kv17::kMaxQueries)
            return false;
        const kv17::InputQuery &query = kv17::kInputQueries[group];
        for (int bit = 0; bit < query.bitCount; ++bit)
            if (value[static_cast<size_t>(query.firstInput + bit)] == kv17::InputValue::Unknown)
                return true;
        return false;
    }
    void takeReply(size_t group, int reply)
    {
        const kv17::InputQuery &query = kv17::kInputQueries[group];
        for (int bit = 0; bit < query.bitCount; ++bit) {
            const auto input = static_cast<size_t>(query.firstInput + bit);
            value[input] = ((reply >> bit) & 1) != 0 ? kv17::InputValue::On : kv17::InputValue::Off;
            source[input] = kv17::ChangeSource::FullRead;
        }
    }
    void takeProvisional(size_t group, int16_t reply)
    {
        takeReply(group, reply);
        taken[group] = reply;
        // The same reply as the read before, with no doubt about the groups
        // read before it: the group is known.
        if (suspect == 0 && earlier[group] == reply)
            return;
        provisional |= 1u << group;
        bool on = false;
        if (suspect != 0 || reportedInput(reply, on) >= 0)
            suspect |= 1u << group;
    }
    void confirmProvisional()
    {
        provisional = 0;
        suspect = 0;
    }
    // A byte came that may be the true reply of a group whose reply was
    // taken: those whose reply may have been something else are read again.
    void forgetProvisional()
    {
        for (size_t group = 0; group < kGroupCount; ++group) {
            if ((suspect & (1u << group)) == 0)
                continue;
            earlier[group] = taken[group];
            const kv17::InputQuery &query = kv17::kInputQueries[group];
            for (int bit = 0; bit < query.bitCount; ++bit)
                value[static_cast<size_t>(query.firstInput + bit)] = kv17::InputValue::Unknown;
        }
        confirmProvisional();
    }
    void takeReport(int16_t byte)
    {
        bool on = false;
        const int input = reportedInput(byte, on);
        if (input < 0)
            return;
        value[static_cast<size_t>(input)] = on ? kv17::InputValue::On : kv17::InputValue::Off;
        source[static_cast<size_t>(input)] = kv17::ChangeSource::StateReport;
    }
    void untrust(int16_t byte)
    {
        bool on = false;
        const int input = reportedInput(byte, on);
        if (input >= 0)
            value[static_cast<size_t>(input)] = kv17::InputValue::Unknown;
    }
};

void InputMonitor::ReadInputs()
{
    FullRead read;
    // What waits before the first query was sent before it: reports, taken as
    // such unless the last read left late replies possibly on their way.
    const auto start = m_clock();
    for (int taken = 0;; ++taken) {
        if (taken >= kv17::kSettleMostBytes || m_clock() - start >= kv17::kSettleMostTime) {
            read.cut = true;
            break;
        }
        const int16_t value = m_link.READBYTE();
        if (value == kv17::kNoByte)
            break;
        if (m_lastReadCut)
            read.untrust(value);
        else
            read.takeReport(value);
    }

    // The four groups in order; a group to read again goes back to the first
    // that still needs it. Then the line is waited for until no reply can be
    // on its way, and what that turns up is read again.
    while (!read.cut) {
        size_t group = 0;
        while (group < kGroupCount && !read.needsRead(group))
            ++group;
        if (group < kGroupCount) {
            readGroup(read, static_cast<int>(group));
        } else if (read.lateReplyPending) {
            bool heardNothing = false;
            read.cut = !settle(read, heardNothing);
        } else if (read.provisional != 0) {
            confirmReplies(read);
        } else {
            break;
        }
    }
    m_lastReadCut = read.cut;

    // Only now, so the panel never shows a half-read state. An input not
    // known keeps its last state, no longer passing for live.
    for (int input = 0; input < kv17::kInputCount; ++input) {
        const auto at = static_cast<size_t>(input);
        if (read.value[at] != kv17::InputValue::Unknown) {
            const bool on = read.value[at] == kv17::InputValue::On;
            m_inputState[at] = on ? 1 : 0;
            learn(input, on, read.source[at]);
        } else {
            m_values[at] = kv17::InputValue::Unknown;
        }
        if (m_indicators != nullptr) {
            m_indicators->setChecked(input, m_inputState[at] != 0);
            m_indicators->setLive(input, m_values[at] != kv17::InputValue::Unknown);
        }
    }
}

void InputMonitor::readGroup(FullRead &read, int group)
{
    const auto at = static_cast<size_t>(group);
    ++read.queries;
    m_link.SENDBYTE(kv17::kInputQueries[at].command);
    const auto sent = m_clock();
    read.lastQuery = sent;
    const int16_t first = m_link.READBYTE();
    const auto arrived = m_clock();
    if (first == kv17::kNoByte) {
        read.unanswered[at] = true;
        if (read.silent) {
            read.lateReplyPending = true;
            return;
        }
        bool heardNothing = false;
        read.cut = !settle(read, heardNothing);
        read.silent = heardNothing;
        read.slow = read.slow || !heardNothing;
        return;
    }

    // Whatever else comes within a couple of character times belongs to this
    // query too.
    std::vector<int16_t> bytes{first};
    for (;;) {
        if (bytes.size() >= static_cast<size_t>(kv17::kSettleMostBytes) ||
            m_clock() - sent >= kv17::kSettleMostTime)
            break;
        const int16_t value = m_link.READBYTE();
        if (value == kv17::kNoByte)
            break;
        bytes.push_back(value);
    }
    if (bytes.size() == 1 && arrived - sent >= kv17::kReplyEarliest && !read.lateReplyPending) {
        read.takeProvisional(at, first);
        return;
    }

    // Which byte is the reply cannot be told, so none is taken. A report
    // among them may be newer than what this read knows of its input; the
    // group read last may have taken a report for its reply.
    ++read.failures[at];
    for (const int16_t value : bytes)
        read.untrust(value);
    read.forgetProvisional();
    read.silent = false;
    bool heardNothing = false;
    read.cut = !settle(read, heardNothing);
}

void InputMonitor::confirmReplies(FullRead &read)
{
    if (read.slow) {
        bool heardNothing = false;
        read.cut = !settle(read, heardNothing);
        return;
    }
    for (int emptyReads = 0;;) {
        const int16_t value = m_link.READBYTE();
        if (value == kv17::kNoByte) {
            if (m_clock() - read.lastQuery >= kv17::kReplyWaitTime ||
                ++emptyReads >= kv17::kReplyWaitReads) {
                read.confirmProvisional();
                return;
            }
            continue;
        }
        if (read.suspect == 0) {
            // Every reply taken is one: what comes now is a state report.
            read.takeReport(value);
            continue;
        }
        // One byte more than replies were taken: one of them may not have
        // been a reply.
        read.untrust(value);
        read.forgetProvisional();
        bool heardNothing = false;
        read.cut = !settle(read, heardNothing);
        return;
    }
}

bool InputMonitor::settle(FullRead &read, bool &heardNothing)
{
    heardNothing = false;
    const auto start = m_clock();
    auto lastByte = start;
    int emptyReads = 0;
    for (int dropped = 0; dropped < kv17::kSettleMostBytes;) {
        const int16_t value = m_link.READBYTE();
        const auto now = m_clock();
        if (value == kv17::kNoByte) {
            if (now - lastByte >= kv17::kSettleQuietTime ||
                ++emptyReads >= kv17::kSettleQuietReads) {
                heardNothing = dropped == 0;
                // A quiet line: no late reply is on its way any more.
                read.confirmProvisional();
                read.lateReplyPending = false;
                return true;
            }
            continue;
        }
        if (now - start >= kv17::kSettleMostTime)
            return false;
        lastByte = now;
        emptyReads = 0;
        ++dropped;
        read.untrust(value);
        // It may be the true reply of a group whose reply was taken.
        read.forgetProvisional();
    }
    return false;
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
    const int input = reportedInput(value, on);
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
