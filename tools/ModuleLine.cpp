#include "ModuleLine.h"

#include "LineEnd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv17sim {

namespace {

// Without a watch, how often a closed port is looked at: short enough that a
// program that has just opened it misses nothing, long enough to cost no CPU.
constexpr std::chrono::milliseconds kPeerCheckInterval{20};
// A byte sent this late still keeps the line's rhythm, so that the wake-up
// latency of the event loop does not lower the rate.
constexpr auto kSlotSlack = ModuleLine::kByteTime / 2;
// A program that stops reading must not make the queue grow without bound.
constexpr size_t kMaxQueued = 4096;
// See allDelivered().
constexpr std::chrono::seconds kAssumedReadTime{1};

} // namespace

ModuleLine::ModuleLine(LineEnd &terminal, EventLog &log, ReceiveHandler onReceived)
    : m_terminal(terminal), m_log(log), m_onReceived(std::move(onReceived)),
      m_nextPeerCheck(Clock::now()), m_nextSlot(Clock::now())
{
    // A served line has no device to watch: its peer is there until it hangs up.
    if (!terminal.watchedDevice().empty() && !m_watch.start(terminal.watchedDevice()))
        m_log.event("no inotify watch on the terminal; looking at it every 20 ms");
    lookAtMaster();
}

ModuleLine::~ModuleLine()
{
    if (m_unreadProbe >= 0)
        ::close(m_unreadProbe);
}

void ModuleLine::send(uint8_t byte, ByteKind kind)
{
    if (m_queue.size() >= kMaxQueued) {
        ++m_counters.dropped;
        m_log.byte("drop", byte, "queue full");
        return;
    }
    m_queue.push_back({byte, kind});
}

void ModuleLine::sendReplyAt(uint8_t byte, Clock::time_point due)
{
    m_delayed.push_back({byte, due});
}

bool ModuleLine::readyForByte(Clock::time_point now) const
{
    return m_peerPresent && m_queue.empty() && !m_waitingForRoom && now >= m_nextSlot;
}

bool ModuleLine::allDelivered(Clock::time_point now)
{
    if (!m_peerPresent)
        return true;
    // A byte just written may still be on its way into the slave's buffer.
    if (!m_queue.empty() || now < m_lastWrite + 2 * kByteTime)
        return false;
    // Only asked for at the end: this open is seen by the watch, and it fails
    // while a program holds the port exclusively and we are not root.
    if (!m_unreadProbeTried && !m_terminal.watchedDevice().empty()) {
        m_unreadProbeTried = true;
        m_unreadProbe = ::open(m_terminal.watchedDevice().c_str(),
                               O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    int unread = 0;
    if (m_unreadProbe >= 0 && ioctl(m_unreadProbe, FIONREAD, &unread) == 0)
        return unread == 0;
    return now >= m_lastWrite + kAssumedReadTime;
}

pollfd ModuleLine::masterPollEntry() const
{
    // With no program on the port the master reports POLLHUP without pause,
    // so it is left out then.
    if (!m_peerPresent)
        return pollfd{-1, 0, 0};
    return pollfd{m_terminal.fd(), static_cast<short>(POLLIN | (m_waitingForRoom ? POLLOUT : 0)),
                  0};
}

pollfd ModuleLine::watchPollEntry() const
{
    return pollfd{m_watch.fd(), POLLIN, 0};
}

void ModuleLine::handleMasterEvents(short revents)
{
    if ((revents & POLLIN) != 0)
        readAvailable();
    if ((revents & POLLOUT) != 0)
        m_waitingForRoom = false;
    if ((revents & (POLLHUP | POLLERR)) != 0) {
        // The close is in the watch's queue already; taking it from there
        // keeps the log in order.
        if (m_watch.active())
            handleWatchEvents();
        else
            lookAtMaster();
    }
}

void ModuleLine::handleWatchEvents()
{
    const std::vector<PeerWatch::Event> events = m_watch.takeEvents();
    // The events tell what happened since the last look, such as a close and
    // a reopen that both came and went before it; whether the port is open
    // now decides what becomes of the bytes on the line.
    const bool openNow = m_terminal.peerPresent();
    for (const PeerWatch::Event event : events) {
        switch (event) {
        case PeerWatch::Event::Opened:
            if (++m_openCount == 1 && !m_peerPresent)
                notePeer(true);
            break;
        case PeerWatch::Event::Closed:
            if (m_openCount > 0 && --m_openCount == 0 && m_peerPresent) {
                if (openNow)
                    notePeer(false); // what waits on the line is for the new opener
                else
                    setPeerPresent(false);
            }
            break;
        case PeerWatch::Event::Overflowed:
            break;
        }
    }
    // inotify merges two like events that follow each other unread, so the
    // count can be off; the master has the last word.
    setPeerPresent(openNow);
    m_openCount = openNow ? std::max(m_openCount, 1) : 0;
}

void ModuleLine::service(Clock::time_point now)
{
    while (!m_delayed.empty() && m_delayed.front().due <= now) {
        send(m_delayed.front().byte, ByteKind::Reply);
        m_delayed.pop_front();
    }
    if (!m_watch.active() && !m_peerPresent && (now >= m_nextPeerCheck || !m_queue.empty())) {
        lookAtMaster();
        m_nextPeerCheck = now + kPeerCheckInterval;
    }
    if (!m_peerPresent)
        dropQueued("no peer");
    else if (!m_queue.empty() && !m_waitingForRoom && now >= m_nextSlot)
        writeNext(now);
}

Clock::time_point ModuleLine::nextWake() const
{
    Clock::time_point wake = Clock::time_point::max();
    if (!m_delayed.empty())
        wake = m_delayed.front().due;
    if (!m_peerPresent && !m_watch.active())
        wake = std::min(wake, m_nextPeerCheck);
    else if (m_peerPresent && !m_queue.empty() && !m_waitingForRoom)
        wake = std::min(wake, m_nextSlot);
    return wake;
}

void ModuleLine::readAvailable()
{
    uint8_t buffer[256];
    for (;;) {
        const ssize_t count = ::read(m_terminal.fd(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // EAGAIN: all read; EIO: the port is closed and nothing is left.
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            ++m_counters.received;
            m_onReceived(buffer[i]);
        }
    }
}

void ModuleLine::lookAtMaster()
{
    if (m_terminal.peerPresent())
        setPeerPresent(true);
    // A program may also have opened the port, written and closed it again
    // since the last look; what it wrote is still there to read.
    readAvailable();
    if (!m_terminal.peerPresent())
        setPeerPresent(false);
}

void ModuleLine::setPeerPresent(bool present)
{
    if (present == m_peerPresent)
        return;
    // What the program wrote before it closed the port is still to be read.
    if (!present)
        readAvailable();
    notePeer(present);
    if (!present)
        dropQueued("no peer");
}

void ModuleLine::notePeer(bool present)
{
    m_peerPresent = present;
    m_waitingForRoom = false;
    m_log.event(present ? "peer open" : "peer closed");
}

void ModuleLine::dropQueued(const char *reason)
{
    for (const Queued &queued : m_queue) {
        ++m_counters.dropped;
        m_log.byte("drop", queued.byte, reason);
    }
    m_queue.clear();
}

void ModuleLine::writeNext(Clock::time_point now)
{
    const Queued next = m_queue.front();
    const ssize_t written = ::write(m_terminal.fd(), &next.byte, 1);
    if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            m_waitingForRoom = true;
        return;
    }
    if (written == 0)
        return;

    m_queue.pop_front();
    ++m_counters.sent;
    switch (next.kind) {
    case ByteKind::Reply:
        ++m_counters.replies;
        break;
    case ByteKind::Report:
        ++m_counters.reports;
        break;
    case ByteKind::Raw:
        ++m_counters.raw;
        break;
    }
    m_log.byte("tx", next.byte);
    m_lastWrite = now;

    const Clock::time_point start = now - m_nextSlot <= kSlotSlack ? m_nextSlot : now;
    m_nextSlot = start + kByteTime;
}

} // namespace kv17sim
