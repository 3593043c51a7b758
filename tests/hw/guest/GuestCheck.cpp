/*
 * Sends numbered requests to the host as lines on standard output and reads the host's answers
 * from standard input. tellHost prints the request under the next number, and takeHostReply reads
 * lines until one answers that number or the deadline passes; askHost does both in turn. Both
 * share the buffer of unread input and the last request number, so takeHostReply only ever
 * collects the answer to the most recent tellHost. The other helpers format bytes, build test data
 * and time intervals.
 */
#include "GuestCheck.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace hw {

namespace {

// Kept between calls, so lines read ahead of the wanted answer are still there for the next read.
std::string g_pending; // console input read past the last reply line
// Starts at 0, so the first request is numbered 1.
unsigned g_lastRequest = 0;

// Gives the next line without its newline or a trailing carriage return; false on deadline, end of
// input or read error.
bool readLine(std::string &line, Clock::time_point deadline)
{
    for (;;) {
        const size_t newline = g_pending.find('\n');
        if (newline != std::string::npos) {
            line = g_pending.substr(0, newline);
            g_pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        // Recomputed on every pass, so several partial reads never run past the deadline; less
        // than 1 ms left counts as none.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means the poll timed out.
        if (ready <= 0)
            return false;
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        g_pending.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

void tellHost(const std::string &request)
{
    std::printf("@@host %u %s\n", ++g_lastRequest, request.c_str());
    std::fflush(stdout);
}

HostReply takeHostReply(std::chrono::seconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // Anything else on the console input (an echo, noise, a late answer to a
    // request given up on) is no answer to this one.
    const std::string number = std::to_string(g_lastRequest);
    const std::string ok = "@@ok " + number;
    const std::string failed = "@@fail " + number;
    std::string line;
    while (readLine(line, deadline)) {
        const auto rest = [&](const std::string &head) {
            // The text after the head and one space: "@@ok 3" gives "", "@@ok 3 done" gives
            // "done".
            return line.size() > head.size() + 1 ? line.substr(head.size() + 1) : std::string();
        };
        // Requiring an exact match or a following space keeps request 1 from taking "@@ok 12".
        if (line == ok || line.rfind(ok + " ", 0) == 0)
            return {true, rest(ok)};
        if (line == failed || line.rfind(failed + " ", 0) == 0)
            return {false, rest(failed)};
    }
    return {false, "no answer from the host within " + std::to_string(timeout.count()) + " s"};
}

HostReply askHost(const std::string &request, std::chrono::seconds timeout)
{
    tellHost(request);
    return takeHostReply(timeout);
}

void reportFigure(const std::string &name, double value, const char *unit)
{
    std::printf("@@figure %s %.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

std::string hex(const Bytes &bytes, size_t limit)
{
    std::string text;
    char one[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(one, sizeof one, "%02x", bytes[i]);
        text += (i ? " " : "") + std::string(one);
    }
    // With the default limit of 16 and 20 bytes: sixteen pairs, then " ... (20 bytes)".
    if (bytes.size() > limit)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text.empty() ? "nothing" : text;
}

Bytes allByteValues()
{
    Bytes bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    return bytes;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace hw
