// The lock files against a real program that uses them, Debian's minicom, in
// the machine's lock folder and as this user (root in CI, where TIOCEXCL does
// not keep minicom out): minicom holding the port refuses OPENCOM, whichever
// path the library is given, and the library holding it refuses minicom given
// the device or the link. minicom given a link outside /dev/ locks only the
// link's base name, which the library takes and honours too.
#include "minicom_session.h"
#include "port_fixture.h"

#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

namespace {

using testing::HasSubstr;

bool lockHolds(const std::filesystem::path &file, pid_t pid)
{
    std::ifstream stream(file);
    long held = 0;
    return stream >> held && held == pid;
}

// Waits until the lock file holds pid; false at the deadline.
bool waitForLock(const std::filesystem::path &file, pid_t pid,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!lockHolds(file, pid)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The port as COM1, a link to it in the scratch folder, and the machine's
// lock folder, which minicom uses.
class MinicomTest : public PortTest
{
  protected:
    void SetUp() override
    {
        PortTest::SetUp();
        std::string reason = MinicomSession::unavailable();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        unsetenv("QUARN_LOCK_DIR");
        std::filesystem::create_symlink(peer.slavePath(), link);
        std::filesystem::create_directory(home);
    }

    std::filesystem::path deviceLock() const { return systemLockFolder() / peerLock().filename(); }

    // Named after the scratch folder: tests that run at the same time share
    // the machine's lock folder, where a lock file under the link's base name
    // is then this test's alone.
    const std::filesystem::path link =
        folders.scratch() / ("kv17-" + folders.scratch().path().filename().string());
    const std::filesystem::path linkLock =
        systemLockFolder() / ("LCK.." + link.filename().string());
    const std::filesystem::path home = folders.scratch() / "home";
};

enum class Name { Device, Link };

const char *nameOf(Name name)
{
    return name == Name::Device ? "Device" : "Link";
}

void PrintTo(Name name, std::ostream *out)
{
    *out << nameOf(name);
}

class MinicomHolds : public MinicomTest, public testing::WithParamInterface<Name>
{
};

TEST_P(MinicomHolds, OpenIsRefusedAndNamesMinicom)
{
    MinicomSession minicom(peer.slavePath(), home);
    pid_t pid = minicom.waitForStart();
    ASSERT_GT(pid, 0) << "minicom did not start: " << minicom.output();
    ASSERT_TRUE(waitForLock(deviceLock(), pid))
        << "minicom took no lock file: " << minicom.output();

    if (GetParam() == Name::Link)
        setenv("QUARN_COM1", link.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), 0);
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_THAT(message,
                HasSubstr("Device or resource busy (another program holds the port): "
                          "minicom, PID " +
                          std::to_string(pid) + ", holds the lock file " + deviceLock().string()));
    EXPECT_EQ("quarn: " + std::string(LASTERROR()) + "\n", message);
    EXPECT_TRUE(lockHolds(deviceLock(), pid));
    EXPECT_FALSE(std::filesystem::exists(linkLock));
}

TEST_F(MinicomTest, MinicomOnTheLinkRefusesTheLink)
{
    MinicomSession minicom(link.string(), home);
    pid_t pid = minicom.waitForStart();
    ASSERT_GT(pid, 0) << "minicom did not start: " << minicom.output();
    ASSERT_TRUE(waitForLock(linkLock, pid)) << "minicom took no lock file: " << minicom.output();

    setenv("QUARN_COM1", link.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), 0);
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        HasSubstr("Device or resource busy (another program holds the port): minicom, PID " +
                  std::to_string(pid) + ", holds the lock file " + linkLock.string()));
    EXPECT_TRUE(lockHolds(linkLock, pid));
    EXPECT_FALSE(std::filesystem::exists(deviceLock()));
}

INSTANTIATE_TEST_SUITE_P(LibraryNames, MinicomHolds, testing::Values(Name::Device, Name::Link),
                         [](const testing::TestParamInfo<Name> &row) {
                             return std::string(nameOf(row.param));
                         });

struct HeldRow
{
    const char *name;
    Name library; // how COM1 is mapped
    Name minicom; // what minicom is told
};

void PrintTo(const HeldRow &row, std::ostream *out)
{
    *out << row.name;
}

class LibraryHolds : public MinicomTest, public testing::WithParamInterface<HeldRow>
{
};

TEST_P(LibraryHolds, MinicomIsRefused)
{
    const HeldRow &row = GetParam();
    if (row.library == Name::Link)
        setenv("QUARN_COM1", link.c_str(), 1);
    ASSERT_EQ(OPENCOM(kSettings), 1);
    ASSERT_TRUE(lockHolds(deviceLock(), getpid()));

    std::string path = row.minicom == Name::Device ? peer.slavePath() : link.string();
    MinicomSession minicom(path, home);
    EXPECT_EQ(minicom.waitForEnd(), 1) << minicom.output();
    EXPECT_THAT(minicom.output(), HasSubstr("Device " + path + " is locked."));

    EXPECT_TRUE(lockHolds(deviceLock(), getpid()));
    EXPECT_EQ(LINKSTATE(), 1);
    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_FALSE(std::filesystem::exists(deviceLock()));
    EXPECT_FALSE(std::filesystem::exists(linkLock));
}

INSTANTIATE_TEST_SUITE_P(Names, LibraryHolds,
                         testing::Values(HeldRow{"DeviceAndDevice", Name::Device, Name::Device},
                                         HeldRow{"LinkAndDevice", Name::Link, Name::Device},
                                         HeldRow{"LinkAndLink", Name::Link, Name::Link}),
                         [](const testing::TestParamInfo<HeldRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
