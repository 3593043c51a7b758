/*
 * Holds what the pages and the metrics show: a record per input, the link flag and a bounded ring
 * of server-sent-event frames, all under one mutex. change and link update records and append
 * frames, then call the wake callback outside the lock. Readers take statesFrame for a snapshot
 * with the index to continue from, use after to resume from an event sequence, and use read to
 * copy frames from an index. Ring indices rise by one per frame, so read can tell when a reader
 * has fallen behind the ring's front.
 */
#include "WebHub.h"

#include "Messages.h"

#include <chrono>

#include <cstdio>

namespace kv17d::web {

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string isoMs(int64_t ms)
{
    return isoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

WebHub::WebHub(std::string module, std::array<std::string, kInputs> names, std::string version)
    : m_module(std::move(module)), m_names(std::move(names)), m_version(std::move(version))
{
}

void WebHub::push(uint64_t sequence, std::string text)
{
    // Indices come from m_nextIndex one by one, so a frame sits at its index minus the front's
    // index, which read relies on.
    m_ring.push_back({m_nextIndex++, sequence, std::move(text)});
    while (m_ring.size() > kRingFrames)
        m_ring.pop_front();
}

void WebHub::change(int input, bool on, int64_t wallMs, uint64_t sequence,
                    const std::string &eventJson)
{
    // An input out of range is ignored, with no frame and no wake.
    if (input < 0 || input >= kInputs)
        return;
    {
        const std::lock_guard lock(m_mutex);
        InputRecord &record = m_inputs[static_cast<size_t>(input)];
        record.known = true;
        record.on = on;
        record.sinceMs = wallMs;
        // Counts the change toward the new state; these totals feed the metrics.
        ++(on ? record.toOn : record.toOff);
        // The id line carries the session's sequence, the value after() looks up.
        push(sequence, "event: change\nid: " + std::to_string(sequence) + "\ndata: " + eventJson +
                           "\n\n");
    }
    // Wake runs after the lock is released, so the server's wake never runs while the hub's mutex
    // is held.
    if (m_wake)
        m_wake();
}

void WebHub::link(bool live, const std::array<Known, kInputs> &inputs)
{
    {
        const std::lock_guard lock(m_mutex);
        const bool was = m_live;
        m_live = live;
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            InputRecord &record = m_inputs[i];
            // Known flags and states are replaced from the session's view, while counters and
            // since times stay.
            record.known = inputs[i].value.has_value();
            if (record.known)
                record.on = *inputs[i].value;
        }
        // A frame and a wake come only when the link flips; otherwise the records change quietly.
        if (was == live)
            return;
        // Online comes with the states it vouches for; offline says only that.
        if (live)
            push(0, "event: states\ndata: " + statesJsonLocked() + "\n\n");
        else
            push(0, "event: link\ndata: {\"link\":\"offline\"}\n\n");
    }
    if (m_wake)
        m_wake();
}

std::string WebHub::statesJsonLocked() const
{
    std::string json = "{\"module\":" + jsonString(m_module) + ",\"link\":\"" +
                       (m_live ? "online" : "offline") + "\",\"inputs\":[";
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const InputRecord &record = m_inputs[i];
        if (i > 0)
            json += ',';
        json += "{\"input\":" + std::to_string(i + 1) + ",\"name\":" + jsonString(m_names[i]) +
                ",\"state\":";
        // A state is shown only when known and the link is live; otherwise both fields are null.
        if (record.known && m_live)
            json += std::string(record.on ? "\"ON\"" : "\"OFF\"") + ",\"since\":\"" +
                    isoMs(record.sinceMs) + "\"}";
        else
            json += "null,\"since\":null}";
    }
    return json + "]}";
}

std::string WebHub::statesJson() const
{
    const std::lock_guard lock(m_mutex);
    return statesJsonLocked();
}

std::string WebHub::statesFrame(uint64_t &next) const
{
    const std::lock_guard lock(m_mutex);
    // next is read under the same lock as the snapshot, so no frame falls between them unseen or
    // is sent twice.
    next = m_nextIndex;
    return "event: states\ndata: " + statesJsonLocked() + "\n\n";
}

std::optional<uint64_t> WebHub::after(uint64_t sequence) const
{
    const std::lock_guard lock(m_mutex);
    // Searches newest first and returns the index just past the frame with that sequence.
    for (auto it = m_ring.rbegin(); it != m_ring.rend(); ++it) {
        if (it->sequence == sequence && sequence != 0)
            return it->index + 1;
    }
    return std::nullopt;
}

bool WebHub::read(uint64_t &next, std::string &out, size_t limit) const
{
    const std::lock_guard lock(m_mutex);
    // A reader already at the end has nothing new, which is still a success.
    if (next >= m_nextIndex)
        return true;
    // A reader behind the front has lost frames: with the ring holding 100 to 355, next 90 returns
    // false.
    if (m_ring.empty() || next < m_ring.front().index)
        return false;
    // Front 100 and next 103 start at m_ring[3]. The limit is checked before each frame, so out
    // can pass it by up to one frame.
    for (size_t i = static_cast<size_t>(next - m_ring.front().index);
         i < m_ring.size() && out.size() < limit; ++i) {
        out += m_ring[i].text;
        next = m_ring[i].index + 1;
    }
    return true;
}

uint64_t WebHub::nextIndex() const
{
    const std::lock_guard lock(m_mutex);
    return m_nextIndex;
}

std::string WebHub::metrics() const
{
    const std::lock_guard lock(m_mutex);
    std::string text;
    text += "# HELP kv17_link_up Whether the link to the module is live (1) or not (0).\n"
            "# TYPE kv17_link_up gauge\n"
            "kv17_link_up " + std::string(m_live ? "1" : "0") + "\n";
    text += "# HELP kv17_input_known Whether the input's state is known (1) or not (0).\n"
            "# TYPE kv17_input_known gauge\n";
    for (size_t i = 0; i < m_inputs.size(); ++i)
        text += "kv17_input_known{input=\"" + std::to_string(i + 1) + "\"} " +
                (m_inputs[i].known && m_live ? "1" : "0") + "\n";
    text += "# HELP kv17_input_state The state of each known input: 1 on, 0 off.\n"
            "# TYPE kv17_input_state gauge\n";
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        // Inputs that are not known get no state sample at all.
        if (m_inputs[i].known && m_live)
            text += "kv17_input_state{input=\"" + std::to_string(i + 1) + "\"} " +
                    (m_inputs[i].on ? "1" : "0") + "\n";
    }
    text += "# HELP kv17_input_changes_total Changes of each input to on and to off since kv17d "
            "started.\n"
            "# TYPE kv17_input_changes_total counter\n";
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const std::string input = std::to_string(i + 1);
        text += "kv17_input_changes_total{input=\"" + input + "\",to=\"on\"} " +
                std::to_string(m_inputs[i].toOn) + "\n";
        text += "kv17_input_changes_total{input=\"" + input + "\",to=\"off\"} " +
                std::to_string(m_inputs[i].toOff) + "\n";
    }
    std::string labelModule;
    // Quotes and backslashes in the module name are escaped for the label value.
    for (const char c : m_module)
        labelModule += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    text += "# HELP kv17_build_info kv17d's version and module, always 1.\n"
            "# TYPE kv17_build_info gauge\n"
            "kv17_build_info{version=\"" + m_version + "\",module=\"" + labelModule + "\"} 1\n";
    return text;
}

} // namespace kv17d::web
