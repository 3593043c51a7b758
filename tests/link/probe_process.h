// ProbeProcess: runs quarn-open-probe as a separate program, optionally as an
// unprivileged user, and collects what it prints. Used by the tests of the
// port's exclusive claim and of permission errors, which root would bypass.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class ProbeProcess
{
  public:
    // Who runs the probe: this process's user, or "nobody" through setpriv.
    enum class User { Current, Nobody };

    ProbeProcess(User user, const std::vector<std::string> &arguments);
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess &) = delete;
    ProbeProcess &operator=(const ProbeProcess &) = delete;

    // The next line the probe prints on standard output, without the newline.
    std::optional<std::string>
    readLine(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Closes the probe's standard input and waits for it to end; returns its exit status.
    int finish(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    const std::string &standardOutput() const { return m_stdout; }
    const std::string &standardError() const { return m_stderr; }

    // Runs the probe to its end; returns the exit status (-1 when it could not run).
    static int run(User user, const std::vector<std::string> &arguments, std::string *out,
                   std::string *err);

    // Why there is no running the probe as user here, or an empty text.
    // Where nobody cannot reach the build tree, the probe runs from a copy.
    static std::string unavailable(User user);

  private:
    // Reads what is ready on stdout and stderr; false once both have ended.
    bool pump(std::chrono::steady_clock::time_point end);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout_fd = -1;
    int m_stderr_fd = -1;
    std::string m_stdout;
    std::string m_stderr;
    size_t m_lineStart = 0;
    int m_status = -1;
};
