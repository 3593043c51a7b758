#include "ChangeHistory.h"

#include <algorithm>

namespace kv17 {

namespace {

int64_t milliseconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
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
    record.port = static_cast<uint8_t>(event.port >= 0 && event.port < 4 ? event.port : 0);
    return record;
}

ChangeHistory::ChangeHistory(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

void ChangeHistory::append(const InputChange &change)
{
    if (change.input < 0 || change.input >= kInputCount)
        return;
    const HistoryRecord record = recordOf(change, m_port);
    m_lanes[static_cast<size_t>(change.input)].push_back(
        TimeIndexEntry::of(record.monotonicNs, endOrdinal(), change.on));
    push(record);
}

void ChangeHistory::append(const LinkEvent &event)
{
    if (event.port >= 0 && event.port < 4)
        m_port = event.port;
    const HistoryRecord record = recordOf(event);
    m_links.push_back(TimeIndexEntry::of(record.monotonicNs, endOrdinal(), false));
    m_linkDetails.push_back(LinkDetails{event.device, event.reason});
    push(record);
}

void ChangeHistory::push(const HistoryRecord &record)
{
    if (m_records.size() < m_capacity) {
        m_records.push_back(record);
        ++m_size;
        return;
    }
    // Full: the oldest record makes room, and leaves its index.
    HistoryRecord &oldest = m_records[m_head];
    if (oldest.isLink()) {
        m_links.pop_front();
        m_linkDetails.pop_front();
    } else {
        m_lanes[static_cast<size_t>(oldest.input)].pop_front();
    }
    oldest = record;
    m_head = (m_head + 1) % m_records.size();
    ++m_dropped;
}

const LinkDetails &ChangeHistory::linkDetails(uint64_t ordinal) const
{
    // Link events are few: a binary search over their ordinals.
    const auto found = std::lower_bound(
        m_links.begin(), m_links.end(), ordinal,
        [](const TimeIndexEntry &entry, uint64_t wanted) { return entry.ordinal() < wanted; });
    return m_linkDetails[static_cast<size_t>(found - m_links.begin())];
}

void ChangeHistory::clear()
{
    m_dropped += m_size;
    m_records.clear();
    m_records.shrink_to_fit();
    m_head = 0;
    m_size = 0;
    for (auto &lane : m_lanes)
        lane.clear();
    m_links.clear();
    m_linkDetails.clear();
}

size_t ChangeHistory::memoryUsed() const
{
    size_t bytes = m_records.capacity() * sizeof(HistoryRecord);
    for (const auto &lane : m_lanes)
        bytes += lane.size() * sizeof(TimeIndexEntry);
    bytes += m_links.size() * (sizeof(TimeIndexEntry) + sizeof(LinkDetails));
    return bytes;
}

} // namespace kv17
