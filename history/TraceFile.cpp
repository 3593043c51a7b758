#include "TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv17 {

namespace {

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

std::string numberedPath(const std::string &path, int number)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string suffix = "-" + std::to_string(number);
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
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    if (mode == Mode::Append) {
        m_fd = ::open(path.c_str(), flags | O_CREAT | O_APPEND, 0644);
        m_path = path;
    } else if (mode == Mode::Replace) {
        m_fd = ::open(path.c_str(), flags | O_CREAT | O_TRUNC, 0644);
        m_path = path;
    } else {
        for (int number = 0; number < kMostNumberedNames && m_fd < 0; ++number) {
            m_path = number == 0 ? path : numberedPath(path, number);
            m_fd = ::open(m_path.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (m_fd < 0) {
        m_error = errorText(errno);
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(m_fd, &status) != 0) {
        m_error = errorText(errno);
        close();
        return false;
    }
    // Only regular files (and character devices such as /dev/null) make sense.
    if (S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        m_error = "not a regular file";
        close();
        return false;
    }
    m_size = S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : 0;
    m_hadContent = m_size > 0;
    if (m_hadContent) {
        // A file cut off in the middle of a line gets its line ended first.
        char last = '\n';
        const int reader = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            if (::pread(reader, &last, 1, static_cast<off_t>(m_size - 1)) != 1)
                last = '\n';
            ::close(reader);
        }
        if (last != '\n' && !write("\r\n"))
            return false;
    }
    return true;
}

void TraceFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
        const ssize_t written = ::write(m_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = errorText(written < 0 ? errno : ENOSPC);
            // Half a line would spoil the file for every reader: take it back.
            // (A device such as /dev/full cannot be cut; nothing was added there.)
            if (done > 0 && ::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
                m_error += " (and the partial write could not be taken back)";
            return false;
        }
        done += static_cast<size_t>(written);
    }
    m_size += static_cast<long long>(done);
    return true;
}

} // namespace kv17
