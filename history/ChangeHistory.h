// ChangeHistory: the last changes and link events of a session, in the order
// the engine applied them, for the history window, its timeline and export.
// Each event is one small fixed-size record in a ring that holds at most
// `capacity` of them; the oldest are dropped beyond that and counted. The
// texts of link events (device, reason) sit in a side table, one entry per
// link event still held. Records are numbered by their ordinal: 0 for the
// first ever appended, so an ordinal stays valid while its record is held.
#pragma once

#include <InputEvents.h>
#include <Protocol.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv17 {

struct HistoryRecord
{
    enum Kind : uint8_t { Change, Link };

    int64_t monotonicNs; // boot clock (BootClock), nanoseconds since its epoch
    int64_t wallMs;      // system clock, milliseconds since 1970 (UTC)
    uint64_t sequence;   // the engine's sequence number
    Kind kind;
    int8_t input;   // 0 to 29 for a change, -1 for a link event
    uint8_t value;  // a change: 1 on, 0 off; a link event: its LinkEventKind
    uint8_t source; // a change: its ChangeSource; a link event: 0
    uint8_t port;   // the port the event belongs to (0 to 3)
    uint8_t reserved[3]{};

    bool isLink() const { return kind == Link; }
    LinkEventKind linkKind() const { return static_cast<LinkEventKind>(value); }
    ChangeSource changeSource() const { return static_cast<ChangeSource>(source); }
};
static_assert(sizeof(HistoryRecord) == 32, "one history record is meant to stay small");

// An entry of an index by time: a record's monotonic time, ordinal and (for
// a change) its state, side by side so that the timeline reads one array and
// never the records themselves.
struct TimeIndexEntry
{
    int64_t monotonicNs;
    uint64_t ordinalAndState; // the ordinal, shifted left by one, and the state

    static TimeIndexEntry of(int64_t monotonicNs, uint64_t ordinal, bool on)
    {
        return {monotonicNs, ordinal << 1 | (on ? 1u : 0u)};
    }
    uint64_t ordinal() const { return ordinalAndState >> 1; }
    int on() const { return static_cast<int>(ordinalAndState & 1u); }
};
static_assert(sizeof(TimeIndexEntry) == 16);
using TimeIndex = std::deque<TimeIndexEntry>;

struct LinkDetails
{
    std::string device;
    std::string reason;
};

// The record of an event; port is the port the session is on.
HistoryRecord recordOf(const InputChange &change, int port);
HistoryRecord recordOf(const LinkEvent &event);

class ChangeHistory
{
  public:
    static constexpr size_t kDefaultCapacity = 1'000'000;

    explicit ChangeHistory(size_t capacity = kDefaultCapacity);

    void append(const InputChange &change);
    void append(const LinkEvent &event);

    size_t capacity() const { return m_capacity; }
    // Records held, and the ordinals they have: [firstOrdinal(), endOrdinal()).
    size_t size() const { return m_size; }
    uint64_t firstOrdinal() const { return m_dropped; }
    uint64_t endOrdinal() const { return m_dropped + m_size; }
    // Records dropped to stay within the capacity, since the start.
    uint64_t dropped() const { return m_dropped; }

    // The record of a held ordinal.
    const HistoryRecord &at(uint64_t ordinal) const
    {
        size_t index = m_head + static_cast<size_t>(ordinal - m_dropped);
        if (index >= m_records.size())
            index -= m_records.size();
        return m_records[index];
    }
    // The device and reason of a held link event.
    const LinkDetails &linkDetails(uint64_t ordinal) const;

    // The ordinals of each input's changes and of the link events, oldest
    // first; the timeline searches these by time.
    const TimeIndex &changesOf(int input) const { return m_lanes[static_cast<size_t>(input)]; }
    const TimeIndex &linkEvents() const { return m_links; }

    // The port of the last link event; changes are taken to be on it.
    int currentPort() const { return m_port; }

    void clear();

    // Memory held by the records and the indexes, in bytes.
    size_t memoryUsed() const;

  private:
    void push(const HistoryRecord &record);

    size_t m_capacity;
    std::vector<HistoryRecord> m_records;
    size_t m_head = 0; // index of the oldest record once the ring is full
    size_t m_size = 0;
    uint64_t m_dropped = 0;
    std::array<TimeIndex, kInputCount> m_lanes;
    TimeIndex m_links;
    std::deque<LinkDetails> m_linkDetails; // one for each ordinal in m_links
    int m_port = 0;
};

} // namespace kv17
