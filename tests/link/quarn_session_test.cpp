// A terminal that is a session's controlling terminal (a shell's, a getty's)
// is never opened as a port: the queries would be typed into that session.
// A pseudo-terminal that is nobody's opens as before.
#include "port_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

namespace {

using testing::HasSubstr;

// A process in a session of its own whose controlling terminal is the given
// one, standing for a shell: it runs sleep until this goes away.
class SessionOnTerminal
{
  public:
    explicit SessionOnTerminal(const std::string &terminal)
    {
        m_pid = fork();
        if (m_pid == 0) {
            int fd = -1;
            if (setsid() < 0 || (fd = open(terminal.c_str(), O_RDWR)) < 0 ||
                ioctl(fd, TIOCSCTTY, 0) != 0)
                _exit(3);
            execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
            _exit(4);
        }
    }
    ~SessionOnTerminal()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

    // Waits until the process runs sleep with the terminal as its own.
    bool ready() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::istringstream stat(LinkFolders::read("/proc/" + std::to_string(m_pid) + "/stat"));
            std::string pid, name, state, parent, group, session;
            long terminal = 0;
            stat >> pid >> name >> state >> parent >> group >> session >> terminal;
            if (name == "(sleep)" && terminal != 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

  private:
    pid_t m_pid = -1;
};

struct SessionRow
{
    const char *name;
    bool controlling;
};

void PrintTo(const SessionRow &row, std::ostream *out)
{
    *out << row.name;
}

class SessionTerminal : public PortTest, public testing::WithParamInterface<SessionRow>
{
};

TEST_P(SessionTerminal, IsRefusedNamingItsSessionWhileANobodysTerminalOpens)
{
    std::optional<SessionOnTerminal> session;
    if (GetParam().controlling) {
        session.emplace(peer.slavePath());
        ASSERT_GT(session->pid(), 0);
        ASSERT_TRUE(session->ready()) << "the session did not take the terminal";
    }

    testing::internal::CaptureStderr();
    const int16_t opened = OPENCOM(kSettings);
    const std::string message = testing::internal::GetCapturedStderr();
    if (!GetParam().controlling) {
        EXPECT_EQ(opened, 1) << message;
        EXPECT_EQ(message, "");
        return;
    }
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(message, "quarn: cannot open COM1 on " + peer.slavePath() +
                           ": the terminal of a session in use (sleep, PID " +
                           std::to_string(session->pid()) + "): check QUARN_COM1\n");
    EXPECT_EQ("quarn: " + std::string(LASTERROR()) + "\n", message);
    EXPECT_EQ(LINKSTATE(), 0);
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Terminals, SessionTerminal,
                         testing::Values(SessionRow{"NobodysTerminal", false},
                                         SessionRow{"ASessionsTerminal", true}),
                         [](const testing::TestParamInfo<SessionRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
