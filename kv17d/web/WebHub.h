// WebHub: what the web server knows of the module, handed from the engine's
// thread to the server's thread. The engine's thread writes (a change, the
// link) and returns at once; the server's thread reads a consistent copy.
// Both only ever hold the one mutex for a copy, never over a socket.
//
// The event stream's frames (server-sent events, already encoded) are kept
// in a ring with a running index, so that every stream reads the same bytes
// at its own pace: a stream is a cursor into the ring, and one that falls
// further behind than the ring holds is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kv17d::web {

inline constexpr int kInputs = 30;

struct InputRecord
{
    bool known = false;
    bool on = false;        // the last known state (kept while unknown)
    int64_t sinceMs = 0;    // wall time of the change that set it, ms since the epoch
    uint64_t toOn = 0;      // changes to on since kv17d started
    uint64_t toOff = 0;     // changes to off
};

struct Frame
{
    uint64_t index = 0;    // running number of the frame in the ring
    uint64_t sequence = 0; // the change's sequence, 0 for other frames
    std::string text;      // "event: ...\nid: ...\ndata: ...\n\n"
};

class WebHub
{
  public:
    // Frames held for late readers and Last-Event-ID: at least 1,000 changes.
    static constexpr size_t kRingFrames = 2048;

    WebHub(std::string module, std::array<std::string, kInputs> names, std::string version);

    // --- the engine's thread ---------------------------------------------
    // A change of input 0..29; eventJson is kv17d's event object for it.
    void change(int input, bool on, int64_t wallMs, uint64_t sequence, const std::string &eventJson);
    // The link became live or not; inputs gives each input's value from the
    // engine (nullopt: not known) and its last known state with its time.
    struct Known
    {
        std::optional<bool> value;
        bool lastOn = false;
    };
    void link(bool live, const std::array<Known, kInputs> &inputs);
    // Called after each new frame, outside the lock: the server wakes its streams.
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }

    // --- the server's thread ---------------------------------------------
    // The /api/states object.
    std::string statesJson() const;
    // The "states" frame for a new stream, and the index of the first frame
    // after it, in one consistent step.
    std::string statesFrame(uint64_t &next) const;
    // The index of the frame after the change with this sequence, when the
    // ring still holds it.
    std::optional<uint64_t> after(uint64_t sequence) const;
    // Appends the frames from index next on to out, up to about limit bytes;
    // next moves on. False when next has fallen out of the ring.
    bool read(uint64_t &next, std::string &out, size_t limit) const;
    uint64_t nextIndex() const;
    // Prometheus text for the module; the server adds its own lines.
    std::string metrics() const;

  private:
    void push(uint64_t sequence, std::string text); // under the lock
    std::string statesJsonLocked() const;

    const std::string m_module;
    const std::array<std::string, kInputs> m_names;
    const std::string m_version;
    mutable std::mutex m_mutex;
    bool m_live = false;
    std::array<InputRecord, kInputs> m_inputs{};
    std::deque<Frame> m_ring;
    uint64_t m_nextIndex = 1;
    std::function<void()> m_wake;
};

// JSON string literal of UTF-8 text, quotes included.
std::string jsonString(const std::string &text);
// ISO 8601 UTC with milliseconds of ms since the epoch.
std::string isoMs(int64_t ms);

} // namespace kv17d::web
