/*
 * Speaks QEMU's QMP on a Unix socket, one JSON line at a time. connect retries until the socket
 * accepts, checks the greeting and enters command mode. execute sends one command and reads lines
 * until its answer; events that arrive first are stored in m_events for waitEvent. readLine keeps
 * bytes after a line in m_pending for the next call, so no reply is lost between calls.
 */
#include "Qmp.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hwhost {

Qmp::~Qmp()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool Qmp::connect(const std::string &socketPath, Clock::time_point deadline, std::string &error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps sun_path terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (;;) {
        // A new socket is made for each attempt and closed when connecting fails.
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            break;
        const int reason = errno;
        close(m_fd);
        m_fd = -1;
        if (Clock::now() >= deadline) {
            error = "cannot connect to QMP at " + socketPath + ": " + std::strerror(reason);
            return false;
        }
        poll(nullptr, 0, 20);
    }
    std::string greeting;
    // QMP opens each connection with a greeting object whose key is "QMP".
    if (!readLine(greeting, deadline) || greeting.find("\"QMP\"") == std::string::npos) {
        error = "no QMP greeting";
        return false;
    }
    // QMP accepts other commands only after qmp_capabilities.
    return execute(R"({"execute": "qmp_capabilities"})", deadline, error);
}

bool Qmp::execute(const std::string &command, Clock::time_point deadline, std::string &error)
{
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a closed socket into a failed send instead of SIGPIPE. A short send also
    // counts as failure.
    if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        error = "cannot send to QMP";
        return false;
    }
    std::string answer;
    while (readLine(answer, deadline)) {
        // Any line that is neither an event nor a return, such as an {"error": ...} object,
        // becomes the error text.
        if (answer.find("\"event\"") != std::string::npos) {
            m_events.push_back(answer);
            continue;
        }
        if (answer.find("\"return\"") != std::string::npos)
            return true;
        error = answer;
        return false;
    }
    error = "no answer from QMP to " + command;
    return false;
}

bool Qmp::waitEvent(const std::vector<std::string> &texts, Clock::time_point deadline)
{
    // A line matches only if it contains all of the texts; an empty list matches any line.
    const auto matches = [&](const std::string &line) {
        for (const std::string &text : texts)
            if (line.find(text) == std::string::npos)
                return false;
        return true;
    };
    // Stored events are searched first. The match is erased so that it cannot satisfy a later
    // wait.
    for (auto it = m_events.begin(); it != m_events.end(); ++it)
        if (matches(*it)) {
            m_events.erase(it);
            return true;
        }
    std::string line;
    // Events read here that do not match are dropped, not stored.
    while (readLine(line, deadline))
        if (matches(line))
            return true;
    return false;
}

bool Qmp::readLine(std::string &line, Clock::time_point deadline)
{
    for (;;) {
        const size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{m_fd, POLLIN, 0};
        // On a timeout or an interrupted poll, the loop recomputes the time left, and a passed
        // deadline returns false.
        if (poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means QEMU closed the socket.
        if (got <= 0)
            return false;
        m_pending.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace hwhost
