// The recording's calls on files on POSIX systems.
#include "FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv17::FileCalls {

const char *const kPathSeparators = "/";

// Opens path write-only and creates it with mode 0644, less the process umask. Append adds at the
// end and Truncate empties an existing file; any other Create value adds O_EXCL, so an existing
// file makes the open fail. Returns the descriptor, or a negative value with errno stored in
// error.
int openForWriting(const std::string &path, Create how, int &error)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT |
                      (how == Create::Append     ? O_APPEND
                       : how == Create::Truncate ? O_TRUNC
                                                 : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        error = errno;
    return fd;
}

bool kindOf(int fd, Kind &kind, long long &size, int &error)
{
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return false;
    }
    // Directories, FIFOs and sockets count as Other; whatever else is not a regular file, such as
    // a character or block device, counts as Device.
    kind = S_ISREG(status.st_mode)                                                    ? Kind::Regular
           : S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? Kind::Other
                                                                                          : Kind::Device;
    size = kind == Kind::Regular ? static_cast<long long>(status.st_size) : 0;
    return true;
}

char byteAt(const std::string &path, long long offset, char fallback)
{
    char byte = fallback;
    // A separate read-only descriptor reads one byte at offset. The fallback is returned when the
    // file cannot be opened or has no byte at that offset.
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader >= 0) {
        if (::pread(reader, &byte, 1, static_cast<off_t>(offset)) != 1)
            byte = fallback;
        ::close(reader);
    }
    return byte;
}

long long write(int fd, const char *data, size_t count, int &error)
{
    ssize_t written;
    // A write cut short by a signal before any byte went out is retried. The count returned may
    // still be less than count, so the caller must write the rest.
    do
        written = ::write(fd, data, count);
    while (written < 0 && errno == EINTR);
    if (written < 0)
        error = errno;
    return written;
}

bool truncate(int fd, long long size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void close(int fd)
{
    ::close(fd);
}

} // namespace kv17::FileCalls
