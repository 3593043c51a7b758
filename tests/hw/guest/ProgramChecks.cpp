// The real kv17 in the guest, on the offscreen platform, on the adapter. The
// module's log on the host shows what the program did on the line.
#include "GuestLine.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace hw {

namespace {

using namespace std::chrono_literals;

constexpr const char *kProgram = "/hw/kv17";
constexpr const char *kProgramOutput = "/tmp/kv17.out";

// kv17 as a child, ended (SIGTERM, then SIGKILL) when this goes away.
class Program
{
  public:
    explicit Program(const GuestLine &line)
    {
        m_pid = fork();
        if (m_pid != 0)
            return;
        const int output = open(kProgramOutput, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        setenv("QUARN_COM1", line.device, 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(kProgram, kProgram, static_cast<char *>(nullptr));
        _exit(127);
    }
    ~Program() { stop(); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool running() { return m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == 0; }

    // Ends it; true when it went on SIGTERM within the deadline.
    bool stop()
    {
        if (m_pid <= 0)
            return true;
        kill(m_pid, SIGTERM);
        const Clock::time_point deadline = Clock::now() + 10s;
        while (waitpid(m_pid, &m_status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &m_status, 0);
                m_pid = -1;
                return false;
            }
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
        m_pid = -1;
        return true;
    }

    static std::string output()
    {
        std::ifstream file(kProgramOutput);
        std::stringstream text;
        text << file.rdbuf();
        std::string all = text.str();
        return all.size() > 400 ? "..." + all.substr(all.size() - 400) : all;
    }

  private:
    pid_t m_pid = -1;
    int m_status = 0;
};

// Start-up: OPENCOM on COM1 (mapped to the adapter) and the full read, which
// the module sees as the four queries, each answered with its inputs.
Outcome startsAndReadsInputs()
{
    const HostReply marked = askHost("mark usb", 5s);
    if (!marked.ok)
        return fail("host: " + marked.text);
    const Clock::time_point start = Clock::now();
    Program program(kUsb);
    const HostReply queried = askHost("expect-rx usb 20 20 21 22 23", 25s);
    if (!queried.ok)
        return fail("the module did not see the four queries: " + queried.text +
                    "; kv17 said: " + Program::output());
    reportFigure("kv17.start_to_full_read_ms", millisecondsSince(start), "ms");
    const HostReply answered = askHost("expect-tx usb 5 " + hex(expectedReplies(kUsb)), 10s);
    if (!answered.ok)
        return fail("the module did not answer: " + answered.text);
    if (!program.running())
        return fail("kv17 ended after its start-up; it said: " + Program::output());
    if (!program.stop())
        return fail("kv17 did not end on SIGTERM within 10 s");
    return pass();
}

} // namespace

std::vector<Check> programChecks()
{
    return {
        {"kv17.start.full_read_answered", startsAndReadsInputs},
    };
}

} // namespace hw
