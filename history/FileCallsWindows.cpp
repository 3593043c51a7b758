// The recording's calls on files on Windows, through the C runtime's
// descriptors: binary mode (the formats write their own CRLF), not inherited
// by programs kv17 starts, paths turned from UTF-8 into Windows's UTF-16.
#include "FileCalls.h"

#include <WideText.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

namespace kv17::FileCalls {

const char *const kPathSeparators = "/\\";

int openForWriting(const std::string &path, Create how, int &error)
{
    const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_CREAT |
                      (how == Create::Append     ? _O_APPEND
                       : how == Create::Truncate ? _O_TRUNC
                                                 : _O_EXCL);
    int fd = -1;
    // Others may read the file while it is written: a viewer, a copy.
    error = _wsopen_s(&fd, widen(path).c_str(), flags, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    return error == 0 ? fd : -1;
}

bool kindOf(int fd, Kind &kind, long long &size, int &error)
{
    struct _stat64 status
    {
    };
    if (_fstat64(fd, &status) != 0) {
        error = errno;
        return false;
    }
    kind = (status.st_mode & _S_IFMT) == _S_IFREG   ? Kind::Regular
           : (status.st_mode & _S_IFMT) == _S_IFCHR ? Kind::Device
                                                    : Kind::Other;
    size = kind == Kind::Regular ? static_cast<long long>(status.st_size) : 0;
    return true;
}

char byteAt(const std::string &path, long long offset, char fallback)
{
    char byte = fallback;
    int reader = -1;
    if (_wsopen_s(&reader, widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  0) == 0) {
        if (_lseeki64(reader, offset, SEEK_SET) != offset || _read(reader, &byte, 1) != 1)
            byte = fallback;
        _close(reader);
    }
    return byte;
}

long long write(int fd, const char *data, size_t count, int &error)
{
    const int written = _write(fd, data, static_cast<unsigned>(count < INT_MAX ? count : INT_MAX));
    if (written < 0)
        error = errno;
    return written;
}

bool truncate(int fd, long long size)
{
    return _chsize_s(fd, size) == 0;
}

void close(int fd)
{
    _close(fd);
}

} // namespace kv17::FileCalls
