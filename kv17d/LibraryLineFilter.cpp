/*
 * Wraps three serial-link calls so that what the library writes to standard error during them goes
 * into a memory file, and only lines that the previous call of the same kind did not print are
 * passed on. OPENCOM keeps its own set of lines. PORTDEVICE and SETPORTDEVICE share one set, so a
 * mapping line told by either is not told again by the other.
 */
#include "LibraryLineFilter.h"

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace kv17d {

namespace {

// Reads what was written to fd from its start.
std::string contentOf(int fd)
{
    std::string content;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread reads from an explicit offset, so the file position, which the library's writes
        // left at the end, does not matter.
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count <= 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
        offset += count;
    }
    return content;
}

} // namespace

void LibraryLineFilter::filtered(const std::function<void()> &call, Lines &told)
{
    // Flushing before the redirect keeps text already buffered from being caught and filtered.
    std::fflush(stderr);
    // A file in memory rather than a pipe: whatever the library writes, the
    // call can never block on it.
    const int caught = ::memfd_create("kv17d-library-lines", MFD_CLOEXEC);
    // If any step of the redirect fails, the call still runs, with its output left uncaught.
    const int saved = caught < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || ::dup2(caught, STDERR_FILENO) < 0) {
        if (saved >= 0)
            ::close(saved);
        if (caught >= 0)
            ::close(caught);
        call();
        return;
    }
    call();
    // Flushing before the restore makes sure buffered library output lands in the memory file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::istringstream text(contentOf(caught));
    ::close(caught);

    Lines lines;
    std::string line;
    std::string passedOn;
    while (std::getline(text, line)) {
        // A line repeated within one call is passed on only once.
        if (!told.contains(line) && !lines.contains(line))
            passedOn += line + '\n';
        lines.insert(line);
    }
    told = std::move(lines);
    if (!passedOn.empty()) {
        std::fputs(passedOn.c_str(), stderr);
        std::fflush(stderr);
    }
}

int16_t LibraryLineFilter::OPENCOM(const std::string &settings)
{
    int16_t opened = 0;
    filtered([&] { opened = m_link.OPENCOM(settings); }, m_openLines);
    return opened;
}

SerialLink::MappingSource LibraryLineFilter::PORTDEVICE(int16_t port, std::string &device)
{
    MappingSource source = MappingSource::None;
    filtered([&] { source = m_link.PORTDEVICE(port, device); }, m_mappingLines);
    return source;
}

bool LibraryLineFilter::SETPORTDEVICE(int16_t port, const std::string &device)
{
    bool written = false;
    filtered([&] { written = m_link.SETPORTDEVICE(port, device); }, m_mappingLines);
    return written;
}

} // namespace kv17d
