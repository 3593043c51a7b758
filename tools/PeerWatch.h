// PeerWatch: tells when programs open and close the simulator's terminal, by
// watching the slave device with inotify. Unlike the master's POLLHUP, which
// only shows the state at the moment of looking, every open and every close
// is queued, so a program that closes the port and opens it again at once
// is still seen to have closed it. Used by ModuleLine.
#pragma once

#include <string>
#include <vector>

namespace kv17sim {

class PeerWatch
{
  public:
    // Overflowed: events were lost; the count of openers must be found anew.
    enum class Event { Opened, Closed, Overflowed };

    PeerWatch() = default;
    ~PeerWatch();
    PeerWatch(const PeerWatch &) = delete;
    PeerWatch &operator=(const PeerWatch &) = delete;

    // False when inotify cannot watch the device; the caller then has to look
    // at the master instead.
    bool start(const std::string &devicePath);
    bool active() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // The events queued since the last call, oldest first.
    std::vector<Event> takeEvents();

  private:
    int m_fd = -1;
};

} // namespace kv17sim
