// MinicomSession: Debian's minicom on a serial device, as a real program that
// uses UUCP lock files, for the tests of the library's lock files. minicom
// wants a terminal: it runs under script(1) on a pseudo-terminal of the
// session's own, so it never touches a terminal that matters, and without -o,
// so it takes and honours lock files. Every process it started is killed when
// the session goes, and the lock file that a killed minicom leaves is removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class MinicomSession
{
  public:
    // Why minicom cannot run here, or an empty text.
    static std::string unavailable();

    // Starts minicom on device, with home as its home folder.
    MinicomSession(const std::string &device, const std::filesystem::path &home);
    ~MinicomSession();
    MinicomSession(const MinicomSession &) = delete;
    MinicomSession &operator=(const MinicomSession &) = delete;

    // minicom's PID once it runs, or -1 when it did not start or has ended by the deadline.
    pid_t waitForStart(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // minicom's exit status once it has ended, or nullopt at the deadline.
    std::optional<int> waitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // What minicom has printed so far.
    const std::string &output() const { return m_output; }

  private:
    // Takes in what minicom printed, waiting up to timeout.
    void pump(std::chrono::milliseconds timeout);
    // The live processes below script, children first.
    std::vector<pid_t> descendants() const;
    pid_t findMinicom() const;

    pid_t m_script = -1;
    int m_terminal = -1; // the master side of script's terminal
    pid_t m_minicom = -1;
    std::optional<int> m_status;
    std::string m_output;
};

// The machine's lock folder, where minicom keeps its lock files.
std::filesystem::path systemLockFolder();
