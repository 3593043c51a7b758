/*
 * Splits what arrives on m_fd into lines without their newlines, one read per call, keeping an
 * unfinished tail in m_pending between calls. A line over kMaxLength is reported once and dropped;
 * m_skippingLongLine then discards everything up to its newline. Example: 5000 bytes without a
 * newline are reported and cleared, and a later "abc\n" drops "abc" and ends the skipping.
 */
#include "LineReader.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace kv17sim {

bool LineReader::read(std::vector<std::string> &lines)
{
    char buffer[4096];
    const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
    // Nothing to read yet is not the end of input.
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    // End of file or a read error ends input; a tail that belongs to a skipped long line is not
    // returned.
    if (count <= 0) {
        if (!m_pending.empty() && !m_skippingLongLine)
            lines.push_back(std::move(m_pending));
        m_pending.clear();
        return false;
    }

    m_pending.append(buffer, static_cast<size_t>(count));
    size_t start = 0;
    for (size_t newline; (newline = m_pending.find('\n', start)) != std::string::npos;
         start = newline + 1) {
        if (m_skippingLongLine)
            m_skippingLongLine = false;
        else if (newline - start > kMaxLength)
            reportLongLine();
        else
            lines.push_back(m_pending.substr(start, newline - start));
    }
    m_pending.erase(0, start);
    if (m_pending.size() > kMaxLength) {
        if (!m_skippingLongLine)
            reportLongLine();
        m_skippingLongLine = true;
        m_pending.clear();
    }
    return true;
}

void LineReader::reportLongLine()
{
    std::fprintf(stderr, "kv17-sim: bad command: line longer than %zu bytes, skipped\n",
                 kMaxLength);
}

} // namespace kv17sim
