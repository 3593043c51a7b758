/*
 * Reads the inotify queue on the slave device and turns each open, close or overflow record into
 * one Event, in the order the kernel queued them.
 */
#include "PeerWatch.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace kv17sim {

PeerWatch::~PeerWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PeerWatch::start(const std::string &devicePath)
{
    // Non-blocking, so takeEvents can read until the queue is empty without waiting.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    if (inotify_add_watch(m_fd, devicePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

std::vector<PeerWatch::Event> PeerWatch::takeEvents()
{
    std::vector<Event> events;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return events;
        for (ssize_t offset = 0; offset < count;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Overflow is tested first; IN_CLOSE matches closes with and without write access.
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                events.push_back(Event::Overflowed);
            else if ((event->mask & IN_OPEN) != 0)
                events.push_back(Event::Opened);
            else if ((event->mask & IN_CLOSE) != 0)
                events.push_back(Event::Closed);
            // Records vary in length: each is a fixed header followed by len bytes of name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace kv17sim
