// FileCalls: the few calls on files that a recording needs, in each
// platform's own terms (FileCallsPosix.cpp, FileCallsWindows.cpp). Paths are
// UTF-8; errors are errno values.
#pragma once

#include <string>

namespace kv17::FileCalls {

// The characters that end a folder's name in a path: "/", and "\\" on Windows.
extern const char *const kPathSeparators;

enum class Create {
    Append,   // open or create, writes go to the end
    Truncate, // open or create, emptied
    Exclusive // create only; EEXIST when the file is there
};

// A descriptor open for writing, or -1 with error set.
int openForWriting(const std::string &path, Create how, int &error);

enum class Kind { Regular, Device, Other };

// What the open file is, and its size when a regular file.
bool kindOf(int fd, Kind &kind, long long &size, int &error);

// The file's byte at offset, read through a descriptor of its own, or
// fallback when it cannot be read.
char byteAt(const std::string &path, long long offset, char fallback);

// Writes up to count bytes; the count written, or -1 with error set.
long long write(int fd, const char *data, size_t count, int &error);

// Cuts the file back to size.
bool truncate(int fd, long long size);

void close(int fd);

} // namespace kv17::FileCalls
