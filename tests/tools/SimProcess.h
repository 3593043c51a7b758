// SimProcess: runs the real kv17-sim binary as a child, with pipes on its
// standard input, output and error, for the simulator's tests. Every wait
// takes a deadline; nothing sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Long enough for a loaded machine; reached only when something is wrong.
inline constexpr std::chrono::milliseconds kPatience = 10s;

class SimProcess
{
  public:
    explicit SimProcess(const std::vector<std::string> &arguments);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The device path from the first output line (read once, then kept).
    std::optional<std::string> devicePath();

    void command(const std::string &line);
    void closeInput();
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kPatience);
    std::optional<std::string> readErrorLine(std::chrono::milliseconds timeout = kPatience);
    // Everything on standard error up to its end (the simulator's exit).
    std::string readAllErrors(std::chrono::milliseconds timeout = kPatience);
    // Asks the state command for the inputs, 30 characters 0/1.
    std::string state();

    void signal(int number);
    // The exit status, or nothing when it has not ended in time. A death by
    // signal reads as 128 + the signal number.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kPatience);

  private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    std::string m_outputBuffer;
    std::string m_errorBuffer;
    std::optional<std::string> m_devicePath;
    std::optional<int> m_exitStatus;
};
