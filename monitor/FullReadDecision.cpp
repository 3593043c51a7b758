#include "FullReadDecision.h"

#include <algorithm>
#include <optional>

namespace kv17 {

namespace {

constexpr size_t kGroupCount = kInputQueries.size();
constexpr ReadTime kReplyWait = kReplyWaitTime;
constexpr ReadTime kQuiet = kSettleQuietTime;
constexpr ReadTime kMost = kSettleMostTime;
constexpr ReadTime kGuard = kReplyGuard;

enum class Outcome : uint8_t {
    Certain,    // one byte that cannot be a report came within the reply wait
    Candidate,  // one report-like byte within the reply wait, then a quiet line
    Spoiled,    // what came cannot be told apart: read again
    Unanswered, // nothing, or a certain reply only after the reply wait
    Pending,    // still open: the line has not been quiet long enough
    Cut,        // the line never fell quiet
};

// One query and the bytes heard after it, up to the next query.
struct Window
{
    int group = 0;
    ReadTime sent{};
    std::vector<size_t> bytes; // indices into the log's events
    Outcome outcome = Outcome::Spoiled;
    // The reply's event (Certain, Candidate), and when the window stops
    // waiting (Pending).
    size_t reply = 0;
    ReadTime until{};
    // A later query went out while this one could still be answered.
    bool cutShort = false;
};

enum class Role : uint8_t { None, Reply, Report, Doubtful };

bool namesInputOf(int byte, const InputQuery &query)
{
    bool on = false;
    const int input = reportedInput(byte, on);
    return input >= query.firstInput && input < query.firstInput + query.bitCount;
}

// A window that is not settled by `end`: cut short by the next query, still
// open until `until`, or open too long on a line that never falls quiet.
void unsettled(Window &window, ReadTime until, ReadTime end, bool closed)
{
    if (closed) {
        window.outcome = Outcome::Spoiled;
        window.cutShort = true;
    } else if (end - window.sent >= kMost) {
        window.outcome = Outcome::Cut;
    } else {
        window.outcome = Outcome::Pending;
        window.until = std::min(until, window.sent + kMost);
    }
}

// What a window comes to, given whether its query went out with no reply
// outstanding, and until when it ran (the next query, or now).
void judgeWindow(Window &window, const FullReadLog &log, bool clear, ReadTime end, bool closed)
{
    const auto &events = log.events;
    std::optional<size_t> certain;
    int certainBytes = 0;
    for (const size_t at : window.bytes) {
        if (couldBeReport(events[at].value))
            continue;
        ++certainBytes;
        if (!certain && events[at].at - window.sent <= kReplyWait)
            certain = at;
    }
    if (clear && certain && certainBytes == 1) {
        // One reply: certain once nothing more has come for a few character
        // times, so that a line that keeps sending is not read as replies.
        const ReadTime settled = events[window.bytes.back()].at + kGuard;
        if (end >= settled) {
            window.outcome = Outcome::Certain;
            window.reply = *certain;
        } else {
            unsettled(window, settled, end, closed);
        }
        return;
    }
    const ReadTime last = window.bytes.empty() ? window.sent : events[window.bytes.back()].at;
    const ReadTime quietAt = std::max(last + kQuiet, window.sent + kReplyWait);
    if (end < quietAt) {
        unsettled(window, quietAt, end, closed);
        return;
    }
    // An earlier query's reply may be among these bytes, or the module
    // answered twice.
    if (!clear || certain) {
        window.outcome = Outcome::Spoiled;
        return;
    }
    if (window.bytes.empty() || certainBytes > 0) {
        // Silent, or a slow module's late reply: never taken.
        window.outcome = Outcome::Unanswered;
        return;
    }
    const size_t only = window.bytes.front();
    if (window.bytes.size() == 1 && events[only].at - window.sent <= kReplyWait) {
        window.outcome = Outcome::Candidate;
        window.reply = only;
        return;
    }
    window.outcome = Outcome::Spoiled;
}

void setGroup(FullReadDecision &decision, int group, int reply)
{
    const InputQuery &query = kInputQueries[static_cast<size_t>(group)];
    for (int bit = 0; bit < query.bitCount; ++bit) {
        const auto input = static_cast<size_t>(query.firstInput + bit);
        decision.values[input] = ((reply >> bit) & 1) != 0 ? InputValue::On : InputValue::Off;
        decision.sources[input] = ChangeSource::FullRead;
    }
}

} // namespace

int reportedInput(int byte, bool &on)
{
    if (byte > kReportOnBase && byte <= kReportOnBase + kInputCount) {
        on = true;
        return byte - kReportOnBase - 1;
    }
    if (byte > kReportOffBase && byte <= kReportOffBase + kInputCount) {
        on = false;
        return byte - kReportOffBase - 1;
    }
    return -1;
}

bool couldBeReport(int byte)
{
    bool on = false;
    return reportedInput(byte, on) >= 0;
}

FullReadDecision decideFullRead(const FullReadLog &log, ReadTime now)
{
    const auto &events = log.events;
    FullReadDecision decision;
    decision.values.fill(InputValue::Unknown);
    decision.sources.fill(ChangeSource::FullRead);
    std::vector<Role> roles(events.size(), Role::None);
    std::vector<int> replyOf(events.size(), 0); // the group whose reply a byte is

    // The bytes before the first query, and the windows of the queries.
    std::vector<Window> windows;
    std::optional<ReadTime> staleReplyAt; // the last byte before any query that is no report
    for (size_t at = 0; at < events.size(); ++at) {
        const FullReadLog::Event &event = events[at];
        if (event.query) {
            windows.push_back(Window{event.value, event.at, {}});
        } else if (!windows.empty()) {
            windows.back().bytes.push_back(at);
        } else if (couldBeReport(event.value)) {
            roles[at] = Role::Report;
        } else {
            staleReplyAt = event.at;
        }
    }

    // A byte waiting before the first query that cannot be a report is a late
    // reply to a query from before: the line must fall quiet first.
    const ReadTime firstClear = staleReplyAt ? *staleReplyAt + kQuiet : ReadTime{};
    for (size_t index = 0; index < windows.size(); ++index) {
        Window &window = windows[index];
        // No reply may be outstanding when a query goes out.
        const bool clear = index == 0 ? window.sent >= firstClear : !windows[index - 1].cutShort;
        const bool closed = index + 1 < windows.size();
        judgeWindow(window, log, clear, closed ? windows[index + 1].sent : now, closed);
    }

    // Each group's reads in order: a certain reply makes it known; two
    // candidates in a row of one value confirm each other when no byte naming
    // one of the group's inputs came in between.
    std::array<int, kGroupCount> reads{};
    std::array<bool, kGroupCount> known{};
    std::array<bool, kGroupCount> giveUp{};
    std::array<std::optional<size_t>, kGroupCount> candidate{};
    for (const Window &window : windows) {
        const auto group = static_cast<size_t>(window.group);
        ++reads[group];
        for (const size_t at : window.bytes)
            if (couldBeReport(events[at].value))
                roles[at] = Role::Doubtful;
        switch (window.outcome) {
        case Outcome::Certain:
            for (const size_t at : window.bytes)
                if (couldBeReport(events[at].value))
                    roles[at] = Role::Report;
            roles[window.reply] = Role::Reply;
            replyOf[window.reply] = window.group;
            known[group] = true;
            candidate[group].reset();
            break;
        case Outcome::Candidate: {
            const std::optional<size_t> earlier = candidate[group];
            candidate[group] = window.reply;
            if (!earlier || events[*earlier].value != events[window.reply].value)
                break;
            const InputQuery &query = kInputQueries[group];
            const bool reportBetween =
                std::any_of(events.begin() + static_cast<std::ptrdiff_t>(*earlier) + 1,
                            events.begin() + static_cast<std::ptrdiff_t>(window.reply),
                            [&](const FullReadLog::Event &event) {
                                return !event.query && namesInputOf(event.value, query);
                            });
            if (reportBetween)
                break;
            roles[*earlier] = Role::Reply;
            roles[window.reply] = Role::Reply;
            replyOf[*earlier] = window.group;
            replyOf[window.reply] = window.group;
            known[group] = true;
            break;
        }
        case Outcome::Unanswered:
            giveUp[group] = true;
            candidate[group].reset();
            break;
        case Outcome::Spoiled:
        case Outcome::Pending:
        case Outcome::Cut:
            candidate[group].reset();
            break;
        }
    }

    // What is known of each input, in the order things were heard.
    for (size_t at = 0; at < events.size(); ++at) {
        const int byte = events[at].value;
        bool on = false;
        const int input = reportedInput(byte, on);
        switch (roles[at]) {
        case Role::Reply:
            setGroup(decision, replyOf[at], byte);
            break;
        case Role::Report:
            decision.values[static_cast<size_t>(input)] = on ? InputValue::On : InputValue::Off;
            decision.sources[static_cast<size_t>(input)] = ChangeSource::StateReport;
            break;
        case Role::Doubtful:
            decision.values[static_cast<size_t>(input)] = InputValue::Unknown;
            break;
        case Role::None:
            break;
        }
    }

    const bool pending = !windows.empty() && windows.back().outcome == Outcome::Pending;
    const bool cut = !windows.empty() && windows.back().outcome == Outcome::Cut;
    const bool outOfQueries = windows.size() >= static_cast<size_t>(kMaxQueries);
    std::optional<int> next;
    for (size_t group = 0; group < kGroupCount; ++group) {
        const InputQuery &query = kInputQueries[group];
        bool complete = true;
        for (int bit = 0; bit < query.bitCount; ++bit)
            complete = complete && decision.values[static_cast<size_t>(query.firstInput + bit)] !=
                                       InputValue::Unknown;
        // A group known but with an input in doubt since is read again.
        if (known[group] && complete)
            decision.groups[group] = GroupVerdict::Known;
        else if (giveUp[group] || reads[group] >= kReadTries || outOfQueries || cut)
            decision.groups[group] = GroupVerdict::Unknown;
        else
            decision.groups[group] = GroupVerdict::Open;
        if (decision.groups[group] == GroupVerdict::Open && !next)
            next = static_cast<int>(group);
    }

    if (pending) {
        decision.step = FullReadDecision::Step::Wait;
        decision.until = windows.back().until;
        return decision;
    }
    if (windows.empty() && now < firstClear) {
        if (now < kMost) {
            decision.step = FullReadDecision::Step::Wait;
            decision.until = std::min(firstClear, kMost);
            return decision;
        }
        decision.cut = true;
        decision.groups.fill(GroupVerdict::Unknown);
        decision.step = FullReadDecision::Step::Done;
        return decision;
    }
    decision.cut = cut;
    if (next && !cut) {
        decision.step = FullReadDecision::Step::Query;
        decision.group = *next;
        return decision;
    }
    for (GroupVerdict &verdict : decision.groups)
        if (verdict == GroupVerdict::Open)
            verdict = GroupVerdict::Unknown;
    decision.step = FullReadDecision::Step::Done;
    return decision;
}

} // namespace kv17
