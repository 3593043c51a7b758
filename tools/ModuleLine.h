// ModuleLine: the module's side of the serial line, on the pty master or on
// a served socket or terminal (see LineEnd).
//
// Bytes to send wait in one queue and leave at most at the line rate of
// 9600 baud 8N1 (960 bytes/s), as they would on a real wire. Delayed replies
// wait in a second queue until they are due. While no program has the port
// open, whatever would be sent is dropped (and logged), as a real line would
// lose it. Whether a program has the port open is learnt from a PeerWatch;
// where inotify is not available, from the master, which reports POLLHUP for
// as long as the port is closed and is then looked at every few milliseconds
// instead of being polled. A served line counts as connected until it hangs up.
#pragma once

#include "EventLog.h"
#include "PeerWatch.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <poll.h>

namespace kv17sim {

class LineEnd;

class ModuleLine
{
  public:
    enum class ByteKind { Reply, Report, Raw };

    struct Counters
    {
        uint64_t received = 0;
        uint64_t sent = 0;
        uint64_t replies = 0;
        uint64_t reports = 0;
        uint64_t raw = 0;
        uint64_t dropped = 0;
    };

    static constexpr std::chrono::nanoseconds kByteTime{1'000'000'000 / 960};

    using ReceiveHandler = std::function<void(uint8_t)>;

    ModuleLine(LineEnd &terminal, EventLog &log, ReceiveHandler onReceived);
    ~ModuleLine();
    ModuleLine(const ModuleLine &) = delete;
    ModuleLine &operator=(const ModuleLine &) = delete;

    void send(uint8_t byte, ByteKind kind);
    void sendReplyAt(uint8_t byte, Clock::time_point due);

    // True when a byte handed over now would go out at once: a program is
    // connected, nothing waits and the line is free.
    bool readyForByte(Clock::time_point now) const;
    bool hasQueuedBytes() const { return !m_queue.empty(); }
    // True once everything sent has been read by the program (or the port
    // is closed). Closing the master discards what the program has not read
    // yet, so the simulator waits for this before it ends. Where the unread
    // count cannot be learnt, a second after the last byte counts as read.
    bool allDelivered(Clock::time_point now);
    bool peerPresent() const { return m_peerPresent; }
    Clock::time_point lineFreeAt() const { return m_nextSlot; }

    // Entries for poll(): the master (fd -1 while no program has the port
    // open) and the watch on the slave device (fd -1 when there is none).
    pollfd masterPollEntry() const;
    pollfd watchPollEntry() const;
    void handleMasterEvents(short revents);
    void handleWatchEvents();
    // Does whatever is due: releases due replies, sends the next byte.
    void service(Clock::time_point now);
    // When service has something to do next; time_point::max() for never.
    Clock::time_point nextWake() const;

    const Counters &counters() const { return m_counters; }

  private:
    struct Queued
    {
        uint8_t byte;
        ByteKind kind;
    };
    struct Delayed
    {
        uint8_t byte;
        Clock::time_point due;
    };

    void readAvailable();
    // Takes the master's view of whether the port is open now.
    void lookAtMaster();
    // Reads what is left and drops what waits when the port is closed.
    void setPeerPresent(bool present);
    // Only records the change.
    void notePeer(bool present);
    void dropQueued(const char *reason);
    void writeNext(Clock::time_point now);

    LineEnd &m_terminal;
    EventLog &m_log;
    ReceiveHandler m_onReceived;
    PeerWatch m_watch;
    int m_openCount = 0;
    std::deque<Queued> m_queue;
    std::deque<Delayed> m_delayed;
    bool m_peerPresent = false;
    bool m_waitingForRoom = false;
    Clock::time_point m_nextPeerCheck;
    Clock::time_point m_nextSlot;
    Clock::time_point m_lastWrite;
    int m_unreadProbe = -1;
    bool m_unreadProbeTried = false;
    Counters m_counters;
};

} // namespace kv17sim
