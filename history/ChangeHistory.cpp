/*
 * Keeps a session's records in a bounded ring of parallel columns: the monotonic time, the wall
 * time and the sequence as 32-bit differences from bases taken at the first record, and a 16-bit
 * packed field. append builds a record with recordOf and push stores it, growing the columns up to
 * the capacity and then overwriting the oldest slot at m_head, whose entry leaves its index. The
 * new slot then goes into that input's TimeIndex or the link TimeIndex. recordIn undoes the
 * encoding, reading m_wide for records whose differences did not fit. Ordinals keep rising across
 * evictions and clear.
 */
#include "ChangeHistory.h"

#include <algorithm>
#include <limits>

namespace kv17 {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// A wall difference of this value says the record is in the side table.
constexpr int32_t kWide = std::numeric_limits<int32_t>::min();

int64_t milliseconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The packed byte pair: input (5 bits, 31 for a link event), value (3),
// source (2) and port (2).
constexpr unsigned kLinkInput = 31;

// Example: input 3, on, source 1, port 2 gives 3 | 1<<5 | 1<<8 | 2<<10 = 2339; each field is
// masked to its width first, so no bits spill into the next field.
uint16_t packed(const HistoryRecord &record)
{
    const unsigned input = record.isLink() ? kLinkInput : static_cast<unsigned>(record.input);
    return static_cast<uint16_t>((input & 31u) | (record.value & 7u) << 5 |
                                 (record.source & 3u) << 8 | (record.port & 3u) << 10);
}

bool fitsDifference(int64_t value)
{
    // Strictly above the int32 minimum, so a stored difference can never be mistaken for the kWide
    // mark.
    return value > std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

} // namespace

HistoryRecord recordOf(const InputChange &change, int port)
{
    HistoryRecord record{};
    record.monotonicNs = nanosecondsOf(change.stamp.monotonic);
    record.wallMs = milliseconds(change.stamp.wall);
    record.sequence = change.stamp.sequence;
    record.kind = HistoryRecord::Change;
    record.input = static_cast<int8_t>(change.input);
    record.value = change.on ? 1 : 0;
    record.source = static_cast<uint8_t>(change.source);
    record.port = static_cast<uint8_t>(port);
    return record;
}

HistoryRecord recordOf(const LinkEvent &event)
{
    HistoryRecord record{};
    record.monotonicNs = nanosecondsOf(event.stamp.monotonic);
    record.wallMs = milliseconds(event.stamp.wall);
    record.sequence = event.stamp.sequence;
    record.kind = HistoryRecord::Link;
    record.input = -1;
    record.value = static_cast<uint8_t>(event.kind);
    // A port outside 0 to 3 is stored as 0; source stays 0 from the zeroed record.
    record.port = static_cast<uint8_t>(event.port >= 0 && event.port < 4 ? event.port : 0);
    return record;
}

// The capacity is clamped to 1 to kLargestCapacity, so 0 gives a one-record ring; each index
// points back here to read times and ordinals, which is why copying is deleted.
ChangeHistory::ChangeHistory(size_t capacity)
    : m_capacity(std::clamp<size_t>(capacity, 1, kLargestCapacity))
{
    for (auto &lane : m_lanes)
        lane.m_history = this;
    m_links.m_history = this;
}

void ChangeHistory::append(const InputChange &change)
{
    // An input outside the lanes is dropped before push, so it takes no ordinal and evicts
    // nothing.
    if (change.input < 0 || change.input >= kInputCount)
        return;
    const size_t slot = push(recordOf(change, m_port));
    // The slot (below 2^30) shifted left with the state in bit 0: slot 5, on, is stored as 11.
    m_lanes[static_cast<size_t>(change.input)].m_slots.push_back(
        static_cast<uint32_t>(slot << 1 | (change.on ? 1u : 0u)));
}

void ChangeHistory::append(const LinkEvent &event)
{
    if (event.port >= 0 && event.port < 4)
        m_port = event.port;
    const size_t slot = push(recordOf(event));
    // State bit 0 for link entries; details are pushed in step, so entry i of m_linkDetails
    // belongs to entry i of m_links.
    m_links.m_slots.push_back(static_cast<uint32_t>(slot << 1));
    m_linkDetails.push_back(LinkDetails{event.device, event.reason});
}

void ChangeHistory::grow()
{
    // Doubling, but never past the capacity: a full ring wastes nothing.
    const size_t wanted = std::min(m_capacity, std::max<size_t>(4096, m_monotonic.size() * 2));
    m_monotonic.reserve(wanted);
    m_wallDifference.reserve(wanted);
    m_sequenceDifference.reserve(wanted);
    m_packed.reserve(wanted);
}

size_t ChangeHistory::push(const HistoryRecord &record)
{
    const uint64_t ordinal = endOrdinal();
    // The first record after construction or clear sets both bases, so its own differences are 0:
    // wallMs 10,000 at 4,000,000,000 ns gives m_wallBase 6,000; sequence 50 at ordinal 0 gives
    // m_sequenceBase 50.
    if (m_monotonic.empty()) {
        m_wallBase = record.wallMs - record.monotonicNs / kNsPerMs;
        m_sequenceBase = record.sequence - ordinal;
    }
    // Continuing: wallMs 12,500 at 6,400 ms monotonic gives 12,500 - 6,400 - 6,000 = 100; sequence
    // 57 at ordinal 7 gives 0.
    const int64_t wall = record.wallMs - record.monotonicNs / kNsPerMs - m_wallBase;
    const auto sequence = static_cast<int64_t>(record.sequence - ordinal - m_sequenceBase);
    // If either value does not fit, both go to the side table; the wall column then holds kWide
    // and the sequence column 0.
    const bool fits = fitsDifference(wall) && fitsDifference(sequence);
    const int32_t wallDifference = fits ? static_cast<int32_t>(wall) : kWide;
    const int32_t sequenceDifference = fits ? static_cast<int32_t>(sequence) : 0;

    size_t slot;
    if (m_monotonic.size() < m_capacity) {
        if (m_monotonic.size() == m_monotonic.capacity())
            grow();
        slot = m_monotonic.size();
        m_monotonic.push_back(record.monotonicNs);
        m_wallDifference.push_back(wallDifference);
        m_sequenceDifference.push_back(sequenceDifference);
        m_packed.push_back(packed(record));
        ++m_size;
    } else {
        // Full: the oldest record makes room, and leaves its index.
        slot = m_head;
        // The oldest record's packed input says which index holds it; indexes are appended in
        // ordinal order, so it is that index's front entry.
        if ((m_packed[slot] & 31u) == kLinkInput) {
            m_links.m_slots.pop_front();
            m_linkDetails.pop_front();
        } else {
            m_lanes[m_packed[slot] & 31u].m_slots.pop_front();
        }
        // The oldest ordinal is m_dropped before the increment below; m_wide is in ordinal order,
        // so its entry, if any, is at the front.
        if (!m_wide.empty() && m_wide.front().ordinal == m_dropped)
            m_wide.pop_front();
        m_monotonic[slot] = record.monotonicNs;
        m_wallDifference[slot] = wallDifference;
        m_sequenceDifference[slot] = sequenceDifference;
        m_packed[slot] = packed(record);
        m_head = (m_head + 1) % m_monotonic.size();
        ++m_dropped;
    }
    if (!fits)
        m_wide.push_back(Wide{ordinal, record.wallMs, record.sequence});
    return slot;
}

HistoryRecord ChangeHistory::recordIn(size_t slot, uint64_t ordinal) const
{
    HistoryRecord record{};
    record.monotonicNs = m_monotonic[slot];
    if (m_wallDifference[slot] != kWide) {
        // The inverse of push: 100 + 6,000 + 6,400 = 12,500 in the example there.
        record.wallMs = m_wallDifference[slot] + m_wallBase + record.monotonicNs / kNsPerMs;
        record.sequence = ordinal + m_sequenceBase +
                          static_cast<uint64_t>(static_cast<int64_t>(m_sequenceDifference[slot]));
    } else {
        // The matching Wide entry was added with this record and leaves only with its eviction or
        // clear, so lower_bound lands on it.
        const auto wide = std::lower_bound(
            m_wide.begin(), m_wide.end(), ordinal,
            [](const Wide &entry, uint64_t wanted) { return entry.ordinal < wanted; });
        record.wallMs = wide->wallMs;
        record.sequence = wide->sequence;
    }
    const unsigned bits = m_packed[slot];
    const unsigned input = bits & 31u;
    record.kind = input == kLinkInput ? HistoryRecord::Link : HistoryRecord::Change;
    record.input = input == kLinkInput ? int8_t{-1} : static_cast<int8_t>(input);
    record.value = static_cast<uint8_t>(bits >> 5 & 7u);
    record.source = static_cast<uint8_t>(bits >> 8 & 3u);
    record.port = static_cast<uint8_t>(bits >> 10 & 3u);
    return record;
}

const LinkDetails &ChangeHistory::linkDetails(uint64_t ordinal) const
{
    // Link events are few: a binary search over their ordinals.
    size_t low = 0;
    size_t high = m_links.size();
    // Finds the first link entry whose ordinal is not below the one asked for; for a held link
    // event that is its own position, the same as in m_linkDetails.
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (m_links[middle].ordinal() < ordinal)
            low = middle + 1;
        else
            high = middle;
    }
    return m_linkDetails[low];
}

void ChangeHistory::clear()
{
    // Held records count as dropped, so ordinals continue from the old endOrdinal; the next push
    // sets new bases and grows from 4096 again, and the current port is kept.
    m_dropped += m_size;
    for (auto *column : {&m_wallDifference, &m_sequenceDifference}) {
        column->clear();
        column->shrink_to_fit();
    }
    m_monotonic.clear();
    m_monotonic.shrink_to_fit();
    m_packed.clear();
    m_packed.shrink_to_fit();
    m_wide.clear();
    m_head = 0;
    m_size = 0;
    for (auto &lane : m_lanes)
        lane.m_slots.clear();
    m_links.m_slots.clear();
    m_linkDetails.clear();
}

size_t ChangeHistory::memoryUsed() const
{
    // Columns are counted by reserved capacity, indexes and the side table by entries; the text
    // inside device and reason strings is not counted.
    size_t bytes = m_monotonic.capacity() * sizeof(int64_t) +
                   m_wallDifference.capacity() * sizeof(int32_t) +
                   m_sequenceDifference.capacity() * sizeof(int32_t) +
                   m_packed.capacity() * sizeof(uint16_t) + m_wide.size() * sizeof(Wide);
    for (const auto &lane : m_lanes)
        bytes += lane.size() * sizeof(uint32_t);
    bytes += m_links.size() * (sizeof(uint32_t) + sizeof(LinkDetails));
    return bytes;
}

} // namespace kv17
