// Openers racing for one port: several processes released together call
// OPENCOM on the same device, round after round, with no lock file before,
// a stale one or an old empty one. Never two holders, and the holder always
// has its lock file with its own PID in it while it holds the port.
#include "port_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using testing::IsEmpty;

constexpr int kOpeners = 3;
constexpr int kRounds = 300;
// The rounds stop early, not failing, when a slow machine (the sanitizers)
// has not run them all by then.
constexpr std::chrono::seconds kTimeBound{90};

std::string lockText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

// What one opener tells the test once it has tried.
struct Outcome
{
    pid_t pid;
    int opened;
    int heldItsFile; // its lock file held its PID right after the open
};

// A pipe whose both ends are closed with it.
struct Pipe
{
    Pipe()
    {
        if (pipe2(ends.data(), O_CLOEXEC) != 0)
            ends = {-1, -1};
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (ends[0] >= 0)
            close(ends[0]);
        ends[0] = -1;
    }
    void closeWrite()
    {
        if (ends[1] >= 0)
            close(ends[1]);
        ends[1] = -1;
    }
    std::array<int, 2> ends;
};

// Blocks until the other end is closed.
void waitForClose(int fd)
{
    char ignored;
    while (read(fd, &ignored, 1) > 0 || errno == EINTR) {
    }
}

// The opener: waits at the barrier, opens, tells, holds the port until told to end.
[[noreturn]] void opener(Pipe &barrier, Pipe &results, Pipe &release, const std::string &lock)
{
    barrier.closeWrite();
    results.closeRead();
    release.closeWrite();
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    waitForClose(barrier.ends[0]);

    Outcome outcome{getpid(), OPENCOM(kSettings), 0};
    if (outcome.opened == 1)
        outcome.heldItsFile = LinkFolders::read(lock) == lockText(getpid());
    if (write(results.ends[1], &outcome, sizeof outcome) != sizeof outcome)
        _exit(3);
    waitForClose(release.ends[0]);
    CLOSECOM();
    _exit(0);
}

// The PID of a process that has ended.
pid_t endedProcess()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Reads one outcome, waiting at most a few seconds; false on none.
bool readOutcome(int fd, Outcome *outcome)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1)
        return false;
    return read(fd, outcome, sizeof *outcome) == sizeof *outcome;
}

TEST_F(PortTest, OpenersReleasedTogetherNeverShareThePortAndTheHolderKeepsItsLock)
{
    const std::string lock = peerLock().string();
    const pid_t ended = endedProcess();
    const auto end = std::chrono::steady_clock::now() + kTimeBound;
    int rounds = 0;
    for (; rounds < kRounds && !HasFailure() && std::chrono::steady_clock::now() < end; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        // What the openers find: nothing, a stale lock, an old empty one.
        if (rounds % 3 == 1) {
            LinkFolders::write(lock, lockText(ended));
        } else if (rounds % 3 == 2) {
            LinkFolders::write(lock, "");
            const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            utimensat(AT_FDCWD, lock.c_str(), old, 0);
        }

        Pipe barrier, results, release;
        std::vector<pid_t> children;
        for (int i = 0; i < kOpeners; ++i) {
            pid_t child = fork();
            if (child == 0)
                opener(barrier, results, release, lock);
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        results.closeWrite();
        barrier.closeWrite(); // all go

        int holders = 0;
        for (int i = 0; i < kOpeners; ++i) {
            Outcome outcome{};
            ASSERT_TRUE(readOutcome(results.ends[0], &outcome)) << "an opener did not answer";
            if (outcome.opened == 1) {
                ++holders;
                EXPECT_TRUE(outcome.heldItsFile) << "the holder's lock file was not its own";
                // Still held now that every opener has tried.
                EXPECT_EQ(LinkFolders::read(lock), lockText(outcome.pid));
            }
        }
        EXPECT_EQ(holders, 1);

        release.closeWrite();
        for (pid_t child : children) {
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
    }
    std::printf("%d rounds of %d openers\n", rounds, kOpeners);
}

} // namespace
