// LASTERROR and LINKSTATE through a port's life, and the line and the lock
// files left as found: at CLOSECOM, at the end of the process, and not at the
// end of a forked child.
#include "port_fixture.h"
#include "probe_process.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Clock = std::chrono::steady_clock;

enum class LossSeenBy { LinkState, ReadByte, SendByte };

const char *nameOf(LossSeenBy by)
{
    switch (by) {
    case LossSeenBy::LinkState:
        return "LinkState";
    case LossSeenBy::ReadByte:
        return "ReadByte";
    case LossSeenBy::SendByte:
        return "SendByte";
    }
    return "";
}

void PrintTo(LossSeenBy by, std::ostream *out)
{
    *out << nameOf(by);
}

// PORTHANDLE: the descriptor to wait on while a port is open, and none else.
TEST_F(PortTest, PortHandleWakesAWaiterWhenBytesArriveAndIsGoneWithThePort)
{
    auto readable = [](int fd, int waitMs) {
        pollfd poller{fd, POLLIN, 0};
        return poll(&poller, 1, waitMs) == 1 ? poller.revents : short(0);
    };
    EXPECT_EQ(PORTHANDLE(), -1);
    setenv("QUARN_COM2", (folders.scratch() / "missing").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM("COM2:9600,N,8,1"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(PORTHANDLE(), -1);

    ASSERT_EQ(OPENCOM(kSettings), 1);
    const int handle = PORTHANDLE();
    ASSERT_GE(handle, 0);
    struct stat device
    {
    }, opened{};
    ASSERT_EQ(stat(peer.slavePath().c_str(), &device), 0);
    ASSERT_EQ(fstat(handle, &opened), 0);
    EXPECT_EQ(opened.st_rdev, device.st_rdev);
    EXPECT_EQ(readable(handle, 0), 0);

    peer.send({0x81, 0x42});
    EXPECT_EQ(readable(handle, 5000), POLLIN);
    EXPECT_EQ(READBYTE(), 0x81);
    EXPECT_EQ(READBYTE(), 0x42);
    EXPECT_EQ(READBYTE(), -1);
    EXPECT_EQ(readable(handle, 0), 0) << "drained, yet still ready";
    EXPECT_EQ(PORTHANDLE(), handle);

    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_EQ(PORTHANDLE(), -1);

    // A lost link keeps its descriptor until closed, and wakes the waiter.
    ASSERT_EQ(OPENCOM(kSettings), 1);
    const int again = PORTHANDLE();
    ASSERT_GE(again, 0);
    peer.hangUp();
    EXPECT_NE(readable(again, 5000) & (POLLIN | POLLHUP), 0);
    EXPECT_EQ(LINKSTATE(), -1);
    EXPECT_EQ(PORTHANDLE(), again);
    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_EQ(PORTHANDLE(), -1);
    unsetenv("QUARN_COM2");
}

class LinkLife : public PortTest, public testing::WithParamInterface<LossSeenBy>
{
};

TEST_P(LinkLife, ReasonAndStateFromAFailedOpenToALostLinkAndBack)
{
    setenv("QUARN_COM2", (folders.scratch() / "missing").c_str(), 1);
    // (Whether LASTERROR is empty here depends on the tests run before.)
    EXPECT_EQ(LINKSTATE(), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM("COM2:9600,N,8,1"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_THAT(LASTERROR(), HasSubstr("cannot open COM2 on "));
    EXPECT_EQ(LINKSTATE(), 0);

    ASSERT_EQ(OPENCOM(kSettings), 1);
    EXPECT_STREQ(LASTERROR(), "");
    // Bytes waiting are no loss, and looking does not take them.
    peer.send({0x81});
    ASSERT_TRUE(peer.waitQueued(1));
    EXPECT_EQ(LINKSTATE(), 1);
    EXPECT_EQ(READBYTE(), 0x81);
    EXPECT_EQ(LINKSTATE(), 1);

    peer.hangUp();
    switch (GetParam()) {
    case LossSeenBy::LinkState:
        break;
    case LossSeenBy::ReadByte:
        EXPECT_EQ(READBYTE(), -1);
        break;
    case LossSeenBy::SendByte:
        EXPECT_EQ(SENDBYTE(0x20), 0);
        break;
    }
    EXPECT_EQ(LINKSTATE(), -1);
    EXPECT_EQ(LASTERROR(), "COM1 on " + peer.slavePath() + ": the device was disconnected");
    EXPECT_EQ(READBYTE(), -1);
    EXPECT_EQ(SENDBYTE(0x20), 0);
    EXPECT_EQ(LINKSTATE(), -1);

    // CLOSECOM ends the state and keeps the reason; the next open clears it.
    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_EQ(LINKSTATE(), 0);
    EXPECT_THAT(LASTERROR(), HasSubstr("the device was disconnected"));
    PtyPeer replacement;
    replacement.exportAs(1);
    ASSERT_EQ(OPENCOM(kSettings), 1);
    EXPECT_EQ(LINKSTATE(), 1);
    EXPECT_STREQ(LASTERROR(), "");
    unsetenv("QUARN_COM2");
}

INSTANTIATE_TEST_SUITE_P(Calls, LinkLife,
                         testing::Values(LossSeenBy::LinkState, LossSeenBy::ReadByte,
                                         LossSeenBy::SendByte),
                         [](const testing::TestParamInfo<LossSeenBy> &row) {
                             return std::string(nameOf(row.param));
                         });

// LINKSTATE is meant for every tick: it never waits, not even the idle read
// wait of two character times (about 2 ms at 9600 baud). The fastest of
// several calls shows it on a busy machine.
TEST_F(PortTest, LinkStateDoesNotWait)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    Clock::duration fastest = Clock::duration::max();
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        EXPECT_EQ(LINKSTATE(), 1);
        fastest = std::min(fastest, Clock::now() - start);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(1));
}

// A line in the state a terminal program leaves: cooked, echoing, slow.
termios cookedLine(termios line)
{
    line.c_iflag = BRKINT | ICRNL | IXON;
    line.c_oflag = OPOST | ONLCR;
    line.c_cflag = (line.c_cflag & ~CSIZE) | CS8 | CREAD | HUPCL | CSTOPB;
    line.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetspeed(&line, B1200);
    return line;
}

class LineAsFound : public PortTest
{
  protected:
    void SetUp() override
    {
        PortTest::SetUp();
        termios cooked = cookedLine(peer.attributes());
        ASSERT_EQ(tcsetattr(peer.slaveFd(), TCSANOW, &cooked), 0);
        found = peer.attributes();
        ASSERT_EQ(cfgetospeed(&found), speed_t(B1200));
    }

    termios found{};
};

TEST_F(LineAsFound, IsPutBackAtClose)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    EXPECT_FALSE(sameLine(peer.attributes(), found));
    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_TRUE(sameLine(peer.attributes(), found));
}

// The probe holds the port and then returns from main without CLOSECOM.
TEST_F(LineAsFound, IsPutBackWithTheLockRemovedAtTheEndOfTheProcess)
{
    ProbeProcess probe(ProbeProcess::User::Current, {kSettings, "--exit"});
    ASSERT_EQ(probe.readLine(), "1") << probe.standardError();
    EXPECT_FALSE(sameLine(peer.attributes(), found));
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                ElementsAre(peerLock().filename().string()));

    EXPECT_EQ(probe.finish(), 0);
    EXPECT_TRUE(sameLine(peer.attributes(), found));
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
}

enum class ChildEnd { CloseThenExit, ExitWithThePortOpen };

const char *nameOf(ChildEnd end)
{
    return end == ChildEnd::CloseThenExit ? "CloseThenExit" : "ExitWithThePortOpen";
}

void PrintTo(ChildEnd end, std::ostream *out)
{
    *out << nameOf(end);
}

class ForkedChild : public LineAsFound, public testing::WithParamInterface<ChildEnd>
{
};

// The port, its claim, its lock file and its line stay the parent's.
TEST_P(ForkedChild, LeavesThePortToTheParent)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    termios open = peer.attributes();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (GetParam() == ChildEnd::CloseThenExit && CLOSECOM() != 1)
            std::_Exit(1);
        std::exit(0); // runs the library's exit handling
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(sameLine(peer.attributes(), open));
    char pid[16];
    std::snprintf(pid, sizeof pid, "%10ld\n", static_cast<long>(getpid()));
    EXPECT_EQ(LinkFolders::read(peerLock()), pid);
    int exclusive = 0;
    EXPECT_EQ(ioctl(peer.slaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    EXPECT_EQ(LINKSTATE(), 1);
    peer.send({0x81});
    ASSERT_TRUE(peer.waitQueued(1));
    EXPECT_EQ(READBYTE(), 0x81);

    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_TRUE(sameLine(peer.attributes(), found));
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ForkedChild,
                         testing::Values(ChildEnd::CloseThenExit, ChildEnd::ExitWithThePortOpen),
                         [](const testing::TestParamInfo<ChildEnd> &row) {
                             return std::string(nameOf(row.param));
                         });

} // namespace
