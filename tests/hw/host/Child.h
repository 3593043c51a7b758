// Child: a process the hw stage's driver starts (QEMU, kv17-sim, the initramfs
// script), with pipes on its standard streams. The child gets SIGKILL when the
// driver dies, however it dies, so that no machine is ever left running.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hwhost {

using Clock = std::chrono::steady_clock;

class Child
{
  public:
    // Standard error goes to errorFile (appended) when given, else it is shared.
    explicit Child(const std::vector<std::string> &arguments, const std::string &errorFile = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return m_pid > 0; }
    int input() const { return m_input; }
    int output() const { return m_output; }
    bool write(const std::string &text);

    // Reads what is there into lines (without the newline); false at end.
    bool readLines(std::vector<std::string> &lines);

    // The exit status once ended, waiting up to timeout; nothing when still running.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after grace; reaped, unless the kernel keeps the
    // process past kKillWait after SIGKILL. So stop takes grace + kKillWait
    // at the most.
    void stop(std::chrono::milliseconds grace);
    static constexpr std::chrono::seconds kKillWait{10};

  private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
    std::optional<int> m_status;
};

} // namespace hwhost
