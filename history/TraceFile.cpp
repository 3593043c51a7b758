/*
 * Opens a trace file by mode and writes text to it whole. open() closes any earlier descriptor and
 * picks the path, which for New is the first name that exclusive creation accepts. It then checks
 * that the descriptor is a regular file or a character device and records its size. write() adds
 * to m_size only after every byte is out, so m_size marks where the last whole write ended and a
 * failed write can be cut back to it. close() leaves m_fd at -1, which write() and isOpen() test.
 */
#include "TraceFile.h"

#include "FileCalls.h"

#include <cerrno>
#include <cstring>

namespace kv17 {

namespace {

// Caps the New search at name-9999.ext; when every name up to there exists, open fails with the
// system text for EEXIST.
constexpr int kMostNumberedNames = 10000;

std::string errorText(int error)
{
    return std::strerror(error);
}

} // namespace

TraceFile::~TraceFile()
{
    close();
}

// Puts -number before the extension: "logs/trace.vcd" and 1 give "logs/trace-1.vcd". A dot in a
// directory ("a.d/trace") or a leading dot ("a/.hidden") is no extension, so the suffix goes at
// the end: "a/.hidden-1".
std::string numberedPath(const std::string &path, int number)
{
    const size_t slash = path.find_last_of(FileCalls::kPathSeparators);
    const size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    std::string suffix = "-";
    suffix += std::to_string(number);
    if (!hasExtension)
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

bool TraceFile::open(const std::string &path, Mode mode)
{
    close();
    m_error.clear();
    m_hadContent = false;
    if (path.empty()) {
        m_error = "no file name";
        return false;
    }
    int error = 0;
    if (mode == Mode::Append || mode == Mode::Replace) {
        m_path = path;
        m_fd = FileCalls::openForWriting(path,
                                         mode == Mode::Append ? FileCalls::Create::Append
                                                              : FileCalls::Create::Truncate,
                                         error);
    } else {
        for (int number = 0; number < kMostNumberedNames && m_fd < 0; ++number) {
            m_path = number == 0 ? path : numberedPath(path, number);
            m_fd = FileCalls::openForWriting(m_path, FileCalls::Create::Exclusive, error);
            // Any error other than an existing file ends the search at once, and m_path keeps the
            // last name tried.
            if (m_fd < 0 && error != EEXIST)
                break;
        }
    }
    if (m_fd < 0) {
        m_error = errorText(error);
        return false;
    }
    // Only regular files (and character devices such as /dev/null) make sense.
    FileCalls::Kind kind{};
    long long size = 0;
    if (!FileCalls::kindOf(m_fd, kind, size, error)) {
        m_error = errorText(error);
        close();
        return false;
    }
    if (kind == FileCalls::Kind::Other) {
        m_error = "not a regular file";
        close();
        return false;
    }
    m_size = size;
    m_hadContent = m_size > 0;
    // A file cut off in the middle of a line gets its line ended first.
    if (m_hadContent && FileCalls::byteAt(m_path, m_size - 1, '\n') != '\n' && !write("\r\n"))
        return false;
    return true;
}

void TraceFile::close()
{
    if (m_fd >= 0)
        FileCalls::close(m_fd);
    m_fd = -1;
}

bool TraceFile::write(const std::string &text)
{
    if (m_fd < 0) {
        m_error = "the file is not open";
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        // ENOSPC is the reason given when the call returns 0 and leaves error unset.
        int error = ENOSPC;
        const long long written = FileCalls::write(m_fd, text.data() + done, text.size() - done, error);
        if (written <= 0) {
            m_error = errorText(error);
            // Half a line would spoil the file for every reader: take it back.
            // (A device such as /dev/full cannot be cut; nothing was added there.)
            if (done > 0 && !FileCalls::truncate(m_fd, m_size))
                m_error += " (and the partial write could not be taken back)";
            return false;
        }
        done += static_cast<size_t>(written);
    }
    m_size += static_cast<long long>(done);
    return true;
}

} // namespace kv17
