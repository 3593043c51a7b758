// ChangeHistory: the last changes and link events of a session, in the order
// the engine applied them, for the history window, its timeline and export.
// It holds at most `capacity` events in a ring; the oldest are dropped beyond
// that and counted. Records are numbered by their ordinal: 0 for the first
// ever appended, so an ordinal stays valid while its record is held.
//
// A million events are held in about 22 bytes each, as arrays side by side
// (one slot of each per event): the monotonic time (8 bytes), the wall time
// as its difference from the monotonic time (4), the sequence number as its
// difference from the ordinal (4), and the kind, input, state, source and
// port packed in two bytes. Both differences barely move within a session; an
// event whose differences do not fit (the clock set back by weeks, a
// sequence that jumped) keeps its full wall time and sequence in a side
// table. Each input's changes and the link events are indexed by the slots of
// their records (4 bytes each, the state included), which the timeline
// searches by time; the texts of link events (device, reason) sit in a side
// table, one entry per link event held.
#pragma once

#include <InputEvents.h>
#include <Protocol.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv17 {

// One event as the history gives it out.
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

    bool isLink() const { return kind == Link; }
    LinkEventKind linkKind() const { return static_cast<LinkEventKind>(value); }
    ChangeSource changeSource() const { return static_cast<ChangeSource>(source); }
};

// An entry of an index by time: a record's monotonic time, ordinal and (for
// a change) its state.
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

class ChangeHistory;

// The records of one input's changes, or of the link events, oldest first.
class TimeIndex
{
  public:
    size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    inline TimeIndexEntry operator[](size_t i) const;
    TimeIndexEntry front() const { return (*this)[0]; }
    TimeIndexEntry back() const { return (*this)[size() - 1]; }

  private:
    friend class ChangeHistory;

    const ChangeHistory *m_history = nullptr;
    std::deque<uint32_t> m_slots; // the record's slot, shifted left by one, and the state
};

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
    // Slots are numbered in 31 bits in the indexes.
    static constexpr size_t kLargestCapacity = size_t{1} << 30;

    explicit ChangeHistory(size_t capacity = kDefaultCapacity);
    ChangeHistory(const ChangeHistory &) = delete;
    ChangeHistory &operator=(const ChangeHistory &) = delete;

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
    HistoryRecord at(uint64_t ordinal) const { return recordIn(slotOf(ordinal), ordinal); }
    // The monotonic time of a held ordinal's record.
    int64_t monotonicNsAt(uint64_t ordinal) const { return m_monotonic[slotOf(ordinal)]; }
    // The device and reason of a held link event.
    const LinkDetails &linkDetails(uint64_t ordinal) const;

    // The records of each input's changes and of the link events, oldest
    // first; the timeline searches these by time.
    const TimeIndex &changesOf(int input) const { return m_lanes[static_cast<size_t>(input)]; }
    const TimeIndex &linkEvents() const { return m_links; }

    // The port of the last link event; changes are taken to be on it.
    int currentPort() const { return m_port; }

    void clear();

    // Memory held by the records and the indexes, in bytes.
    size_t memoryUsed() const;

  private:
    friend class TimeIndex;

    // A record whose wall time or sequence does not fit its slot's difference.
    struct Wide
    {
        uint64_t ordinal;
        int64_t wallMs;
        uint64_t sequence;
    };

    size_t slotOf(uint64_t ordinal) const
    {
        size_t slot = m_head + static_cast<size_t>(ordinal - m_dropped);
        return slot >= m_monotonic.size() ? slot - m_monotonic.size() : slot;
    }
    uint64_t ordinalOf(size_t slot) const
    {
        return m_dropped + (slot >= m_head ? slot - m_head : slot + m_monotonic.size() - m_head);
    }
    HistoryRecord recordIn(size_t slot, uint64_t ordinal) const;
    // Stores record as the newest, dropping the oldest when full; returns its slot.
    size_t push(const HistoryRecord &record);
    void grow();

    size_t m_capacity;
    // The records, a slot each; once full, m_head is the oldest one's slot.
    std::vector<int64_t> m_monotonic;
    std::vector<int32_t> m_wallDifference;     // wallMs - monotonicNs / 1e6 - m_wallBase
    std::vector<int32_t> m_sequenceDifference; // sequence - ordinal - m_sequenceBase
    std::vector<uint16_t> m_packed;            // kind, input, value, source and port
    int64_t m_wallBase = 0;
    uint64_t m_sequenceBase = 0;
    std::deque<Wide> m_wide; // by ordinal
    size_t m_head = 0;
    size_t m_size = 0;
    uint64_t m_dropped = 0;
    std::array<TimeIndex, kInputCount> m_lanes;
    TimeIndex m_links;
    std::deque<LinkDetails> m_linkDetails; // one for each entry of m_links
    int m_port = 0;
};

TimeIndexEntry TimeIndex::operator[](size_t i) const
{
    const uint32_t entry = m_slots[i];
    const size_t slot = entry >> 1;
    return TimeIndexEntry::of(m_history->m_monotonic[slot], m_history->ordinalOf(slot),
                              (entry & 1u) != 0);
}

} // namespace kv17
