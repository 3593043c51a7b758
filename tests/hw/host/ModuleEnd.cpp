/*
 * Runs the simulator as a child on one socket path with a pattern, then reads back the log file it
 * writes as the bytes it received and sent. readLog parses only the text added since the offset it
 * last reached. mark and expect both call readLog first, so mark drops everything logged up to
 * that moment, and expect compares only bytes logged after it.
 */
#include "ModuleEnd.h"

#include <cstdio>
#include <poll.h>

namespace hwhost {

ModuleEnd::ModuleEnd(std::string name, const std::string &simulator, const std::string &socketPath,
                     const std::string &pattern, const std::string &workDir)
    : m_name(std::move(name)), m_logPath(workDir + "/module-" + m_name + ".log")
{
    // A log left from an earlier run would otherwise be parsed from offset 0 as new bytes.
    std::remove(m_logPath.c_str());
    m_process =
        std::make_unique<Child>(std::vector<std::string>{simulator, "--connect", socketPath,
                                                         "--pattern", pattern, "--log", m_logPath},
                                workDir + "/module-" + m_name + ".err");
}

bool ModuleEnd::running()
{
    // A zero timeout checks once without waiting. The module counts as running while no exit
    // status exists.
    return m_process->started() && !m_process->wait(std::chrono::milliseconds(0));
}

bool ModuleEnd::command(const std::string &line)
{
    return m_process->write(line + "\n");
}

void ModuleEnd::mark()
{
    readLog();
    // readLog runs before the clearing so that the offset moves past every byte logged so far.
    m_received.clear();
    m_sent.clear();
}

bool ModuleEnd::expect(const std::string &direction, const Bytes &expected,
                       Clock::time_point deadline, Bytes &got)
{
    // Any direction other than "rx" reads the sent bytes.
    const Bytes &seen = direction == "rx" ? m_received : m_sent;
    for (;;) {
        readLog();
        // The loop stops as soon as enough bytes have arrived, even when they differ. For example,
        // expecting 2a 5a and seeing 2a 00 fails at once, with got = 2a 00.
        if (seen.size() >= expected.size() || Clock::now() >= deadline)
            break;
        poll(nullptr, 0, 20);
    }
    got = seen;
    // Only the first expected.size() bytes are compared; more bytes after them still pass.
    return seen.size() >= expected.size() &&
           std::equal(expected.begin(), expected.end(), seen.begin());
}

void ModuleEnd::stop(std::chrono::milliseconds grace)
{
    m_process->stop(grace);
}

void ModuleEnd::readLog()
{
    FILE *log = std::fopen(m_logPath.c_str(), "r");
    if (log == nullptr)
        return;
    std::fseek(log, m_logOffset, SEEK_SET);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0) {
        m_partial.append(buffer, got);
        // m_partial keeps the unfinished end of a line until the simulator writes the rest.
        m_logOffset += static_cast<long>(got);
    }
    std::fclose(log);
    // Lines are "SECONDS rx 0xHH [note]" and "SECONDS tx 0xHH", among others.
    size_t newline;
    while ((newline = m_partial.find('\n')) != std::string::npos) {
        char direction[8] = {};
        unsigned value = 0;
        // %*s skips the seconds field, and %7s leaves room for the terminator. For example, "1.25
        // rx 0x2a note" adds 0x2a to m_received. Lines of any other shape are dropped.
        if (std::sscanf(m_partial.c_str(), "%*s %7s 0x%x", direction, &value) == 2) {
            if (std::string(direction) == "rx")
                m_received.push_back(static_cast<unsigned char>(value));
            else if (std::string(direction) == "tx")
                m_sent.push_back(static_cast<unsigned char>(value));
        }
        m_partial.erase(0, newline + 1);
    }
}

} // namespace hwhost
