/*
 * Writes one timestamped line per call to a file opened by open; until open succeeds m_fd stays -1
 * and byte and event do nothing. Every stamp counts from m_start, taken when the object is built,
 * and startClock and startBootClock give the two clocks' readings at that same moment.
 */
#include "EventLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace kv17sim {

EventLog::~EventLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EventLog::open(const std::string &path, std::string &error)
{
    // O_TRUNC empties an earlier run's log; O_APPEND puts each write at the current end.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        error = "--log: cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void EventLog::byte(std::string_view direction, uint8_t value, std::string_view note)
{
    if (m_fd < 0)
        return;
    char hex[8];
    // Eight bytes hold " 0x", two hex digits and the terminator; e.g. direction "rx", value 0x20
    // and an empty note give "rx 0x20".
    std::snprintf(hex, sizeof hex, " 0x%02x", value);
    std::string text(direction);
    text += hex;
    if (!note.empty()) {
        text += ' ';
        text += note;
    }
    writeLine(text);
}

void EventLog::event(std::string_view text)
{
    if (m_fd >= 0)
        writeLine(text);
}

std::string EventLog::startClock() const
{
    // The steady clock's reading at m_start, e.g. 12345678 µs gives "12.345678".
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(m_start.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(since / 1000000),
                  static_cast<long long>(since % 1000000));
    return text;
}

std::string EventLog::startBootClock() const
{
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // The boot clock now, minus the time elapsed since m_start, is the boot clock's reading at
    // m_start.
    const long long since =
        static_cast<long long>(boot.tv_sec) * 1000000 + boot.tv_nsec / 1000 -
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", since / 1000000, since % 1000000);
    return text;
}

void EventLog::writeLine(std::string_view text)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(elapsed / 1000000),
                  static_cast<long long>(elapsed % 1000000));
    std::string line = stamp;
    line += text;
    line += '\n';
    // One write per line, so that a reader never sees half a line. A log that
    // cannot be written must not stop the module.
    size_t done = 0;
    // A short write continues from where it stopped and EINTR retries; any other failure or a
    // zero-byte write abandons the rest of the line.
    while (done < line.size()) {
        const ssize_t written = ::write(m_fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

} // namespace kv17sim
