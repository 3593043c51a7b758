// The UUCP lock files of an open port: their names, their content, a live
// holder refused and named, stale ones replaced, and none left behind.
#include "port_fixture.h"
#include "quarn_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <thread>

extern char **environ;

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A lock file's content for a PID: ten characters and a newline.
std::string lockText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

// A program that runs until this goes away, to stand for a live lock holder.
class LiveProcess
{
  public:
    LiveProcess()
    {
        char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("60"), nullptr};
        if (posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return;
        }
        // Until it has started sleep, the child bears this program's name.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (LinkFolders::read("/proc/" + std::to_string(m_pid) + "/comm") != "sleep\n" &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LiveProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
};

// The PID of a process that has ended.
pid_t endedProcess()
{
    pid_t pid = -1;
    char *argv[] = {const_cast<char *>("true"), nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
        return -1;
    waitpid(pid, nullptr, 0);
    return pid;
}

struct NameRow
{
    const char *path;
    const char *name;
};

void PrintTo(const NameRow &row, std::ostream *out)
{
    *out << row.path;
}

class LockName : public testing::TestWithParam<NameRow>
{
};

TEST_P(LockName, FollowsMinicomsConvention)
{
    char name[256] = "";
    ASSERT_EQ(quarn_lock_name(GetParam().path, name, sizeof name), 1);
    EXPECT_STREQ(name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Paths, LockName,
                         testing::Values(NameRow{"/dev/ttyUSB0", "ttyUSB0"},
                                         NameRow{"/dev/pts/3", "pts_3"},
                                         NameRow{"/dev/serial/by-id/usb-X", "serial_by-id_usb-X"},
                                         NameRow{"/tmp/kv17-com1", "kv17-com1"},
                                         NameRow{"kv17-com1", "kv17-com1"},
                                         NameRow{"./links/com2", "com2"}));

TEST_F(PortTest, TheLockFileIsHeldWhileThePortIsOpen)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                ElementsAre(peerLock().filename().string()));
    EXPECT_EQ(LinkFolders::read(peerLock()), lockText(getpid()));
    struct stat status
    {
    };
    ASSERT_EQ(stat(peerLock().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
}

// A path that leads elsewhere through a symbolic link, its own last part or
// a folder on its way, is locked under its own name and under its device's,
// so that a program naming the port either way is kept out.
TEST_F(PortTest, APathThroughALinkIsLockedUnderBothNames)
{
    const std::string number = peer.slavePath().substr(std::string("/dev/pts/").size());
    std::filesystem::create_symlink(peer.slavePath(), folders.scratch() / "kv17-com1");
    std::filesystem::create_symlink("/dev/pts", folders.scratch() / "terminals");
    const std::pair<std::filesystem::path, std::string> paths[] = {
        {folders.scratch() / "kv17-com1", "LCK..kv17-com1"},
        {folders.scratch() / "terminals" / number, "LCK.." + number}};
    for (const auto &[path, ownLock] : paths) {
        SCOPED_TRACE(path);
        setenv("QUARN_COM1", path.c_str(), 1);
        ASSERT_EQ(OPENCOM(kSettings), 1);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                    ElementsAre(ownLock, peerLock().filename().string()));
        EXPECT_EQ(LinkFolders::read(folders.lockFolder() / ownLock), lockText(getpid()));
        EXPECT_EQ(LinkFolders::read(peerLock()), lockText(getpid()));
        EXPECT_EQ(CLOSECOM(), 1);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
    }
}

enum class Mapped { Directly, ThroughALink };
enum class Held { UnderTheDevicesName, UnderTheLinksName };

struct LiveRow
{
    const char *name;
    Mapped mapped;
    Held held;
};

void PrintTo(const LiveRow &row, std::ostream *out)
{
    *out << row.name;
}

class LiveLock : public PortTest, public testing::WithParamInterface<LiveRow>
{
};

TEST_P(LiveLock, RefusesTheOpenAndNamesTheHolder)
{
    const LiveRow &row = GetParam();
    std::filesystem::path link = folders.scratch() / "kv17-com1";
    std::filesystem::create_symlink(peer.slavePath(), link);
    if (row.mapped == Mapped::ThroughALink)
        setenv("QUARN_COM1", link.c_str(), 1);
    std::filesystem::path lock = row.held == Held::UnderTheDevicesName
                                     ? peerLock()
                                     : folders.lockFolder() / "LCK..kv17-com1";
    LiveProcess holder;
    ASSERT_GT(holder.pid(), 0);
    LinkFolders::write(lock, lockText(holder.pid()));

    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), 0);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_THAT(message, HasSubstr(": Device or resource busy (another program holds the port): "
                                   "sleep, PID " +
                                   std::to_string(holder.pid()) + ", holds the lock file " +
                                   lock.string() + "\n"));
    EXPECT_EQ("quarn: " + std::string(LASTERROR()) + "\n", message);
    EXPECT_EQ(LINKSTATE(), 0);
    // Nothing taken, nothing removed.
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), ElementsAre(lock.filename().string()));
    EXPECT_EQ(LinkFolders::read(lock), lockText(holder.pid()));
    EXPECT_EQ(CLOSECOM(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LiveLock,
    testing::Values(LiveRow{"DeviceMappedAndLocked", Mapped::Directly, Held::UnderTheDevicesName},
                    LiveRow{"LinkMappedDeviceLocked", Mapped::ThroughALink,
                            Held::UnderTheDevicesName},
                    LiveRow{"LinkMappedAndLocked", Mapped::ThroughALink, Held::UnderTheLinksName}),
    [](const testing::TestParamInfo<LiveRow> &row) { return std::string(row.param.name); });

// A lock file found at the open with no live process in it: one whose
// process has ended is stale at once; one without a PID may be another
// program's that has not written it yet, so it counts as live while young.
struct LeftRow
{
    const char *name;
    std::string content;
    std::chrono::seconds age;
    bool opens;
};

void PrintTo(const LeftRow &row, std::ostream *out)
{
    *out << row.name;
}

class LeftLock : public PortTest, public testing::WithParamInterface<LeftRow>
{
};

TEST_P(LeftLock, IsReplacedWhenStaleAndHeldWhileBeingWritten)
{
    const LeftRow &row = GetParam();
    LinkFolders::write(peerLock(), row.content);
    const timespec written = {time(nullptr) - row.age.count(), 0};
    const timespec times[2] = {written, written};
    ASSERT_EQ(utimensat(AT_FDCWD, peerLock().c_str(), times, 0), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), row.opens ? 1 : 0);
    std::string message = testing::internal::GetCapturedStderr();
    if (row.opens) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(LinkFolders::read(peerLock()), lockText(getpid()));
        EXPECT_EQ(CLOSECOM(), 1);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
    } else {
        EXPECT_THAT(message, HasSubstr("(another program holds the port): the lock file " +
                                       peerLock().string() + " is being written\n"));
        EXPECT_EQ(LinkFolders::read(peerLock()), row.content);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                    ElementsAre(peerLock().filename().string()));
    }
}

using std::chrono::seconds;

INSTANTIATE_TEST_SUITE_P(
    Contents, LeftLock,
    testing::Values(LeftRow{"EndedProcess", lockText(endedProcess()), seconds(0), true},
                    // Left by an earlier process that had this PID.
                    LeftRow{"OwnPid", lockText(getpid()), seconds(0), true},
                    LeftRow{"EmptyAndOld", "", seconds(10), true},
                    LeftRow{"NoNumberAndOld", "minicom\n", seconds(10), true},
                    LeftRow{"ZeroAndOld", lockText(0), seconds(60), true},
                    LeftRow{"NegativeAndOld", lockText(-5), seconds(3600), true},
                    LeftRow{"EmptyAndNew", "", seconds(0), false},
                    LeftRow{"EmptyAndTwoSecondsOld", "", seconds(2), false},
                    LeftRow{"NoNumberAndNew", "minicom\n", seconds(0), false},
                    // A clock that was wrong when it was written does not keep it for good.
                    LeftRow{"EmptyFromTheFuture", "", seconds(-3600), true}),
    [](const testing::TestParamInfo<LeftRow> &row) { return std::string(row.param.name); });

TEST_F(PortTest, WithoutALockFolderThePortIsStillOpenedAndClaimed)
{
    setenv("QUARN_LOCK_DIR", (folders.scratch() / "no-such-folder").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(folders.scratch() / "no-such-folder"));
    EXPECT_EQ(CLOSECOM(), 1);
}

} // namespace
