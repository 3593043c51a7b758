// Two programs whose ports share a base name, or reach one device by two
// paths: the lock file is the device's, so two devices open side by side and
// one device opens once, whichever path each program names. A link is locked
// under its base name too, as minicom locks it; a holder of that name keeps
// the port out only while it has the device open or cannot be looked at.
#include "lock_helpers.h"
#include "probe_fixture.h"

#include <cstdlib>
#include <ostream>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

enum class Second { OtherDeviceSameBaseName, SameDeviceOtherLink, SameDeviceItself };

struct TwoRow
{
    const char *name;
    Second second;
    bool opens;
};

void PrintTo(const TwoRow &row, std::ostream *out)
{
    *out << row.name;
}

class TwoPrograms : public PortTest, public testing::WithParamInterface<TwoRow>
{
  protected:
    std::filesystem::path lockOf(const PtyPeer &terminal) const
    {
        return folders.lockFolder() / ("LCK.." + terminal.slavePath().substr(5).replace(3, 1, "_"));
    }

    PtyPeer other;
};

// The first program holds the tests' port through .../a/port; the second,
// this one, tries .../b/port (another device), .../c/modem (the same one) or
// the device's own path.
TEST_P(TwoPrograms, ShareALockOnlyForOneDevice)
{
    const TwoRow &row = GetParam();
    const std::filesystem::path scratch = folders.scratch().path();
    for (const char *folder : {"a", "b", "c"})
        std::filesystem::create_directory(scratch / folder);
    std::filesystem::create_symlink(peer.slavePath(), scratch / "a" / "port");
    std::filesystem::create_symlink(other.slavePath(), scratch / "b" / "port");
    std::filesystem::create_symlink(peer.slavePath(), scratch / "c" / "modem");

    setenv("QUARN_COM1", (scratch / "a" / "port").c_str(), 1);
    ProbeProcess first(ProbeProcess::User::Current, {kSettings, "--hold"});
    ASSERT_EQ(first.readLine(), "1") << first.standardError();
    const std::string held = LinkFolders::read(peerLock());
    const long firstPid = std::strtol(held.c_str(), nullptr, 10);
    ASSERT_GT(firstPid, 0) << "no lock file of the first program: " << held;

    // Past the first seconds, in which a holder may not have opened its device yet.
    ASSERT_TRUE(makeOld((folders.lockFolder() / "LCK..port").string(), std::chrono::seconds(60)));
    const std::filesystem::path second =
        row.second == Second::OtherDeviceSameBaseName ? scratch / "b" / "port"
        : row.second == Second::SameDeviceOtherLink   ? scratch / "c" / "modem"
                                                      : std::filesystem::path(peer.slavePath());
    setenv("QUARN_COM1", second.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), row.opens ? 1 : 0);
    std::string message = testing::internal::GetCapturedStderr();
    // The first program's link name, LCK..port, is another device's for the second.
    if (row.opens) {
        EXPECT_EQ(message, "");
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                    UnorderedElementsAre(peerLock().filename().string(), "LCK..port",
                                         lockOf(other).filename().string()));
        EXPECT_EQ(LinkFolders::read(lockOf(other)), lockText(getpid()));
        EXPECT_EQ(LINKSTATE(), 1);
        EXPECT_EQ(CLOSECOM(), 1);
    } else {
        EXPECT_THAT(message, HasSubstr("cannot open COM1 on " + second.string() +
                                       ": Device or resource busy (another program holds the"
                                       " port): "));
        EXPECT_THAT(message, HasSubstr(", PID " + std::to_string(firstPid) +
                                       ", holds the lock file " + peerLock().string() + "\n"));
        EXPECT_EQ("quarn: " + std::string(LASTERROR()) + "\n", message);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                    UnorderedElementsAre(peerLock().filename().string(), "LCK..port"));
    }
    EXPECT_EQ(LinkFolders::read(folders.lockFolder() / "LCK..port"),
              lockText(static_cast<pid_t>(firstPid)));
    EXPECT_EQ(LinkFolders::read(peerLock()), held);

    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(first.standardOutput(), "1\n1\n");
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TwoPrograms,
    testing::Values(TwoRow{"OtherDeviceSameBaseName", Second::OtherDeviceSameBaseName, true},
                    TwoRow{"SameDeviceOtherLink", Second::SameDeviceOtherLink, false},
                    TwoRow{"SameDeviceItself", Second::SameDeviceItself, false}),
    [](const testing::TestParamInfo<TwoRow> &row) { return std::string(row.param.name); });

// Only the link's base name is held, as minicom given .../a/port holds it,
// by a live process that has this device open, or another, or whose
// descriptors this user cannot see (root's process, the prober as nobody).
// Another device's holder is told only once its lock file is a few seconds
// old: minicom takes the lock before it opens the device.
enum class LinkHolder { HasThisDevice, HasAnother, Unseen };

struct LinkRow
{
    const char *name;
    LinkHolder holder;
    bool young; // the lock file was just made: its holder may not have opened its device yet
    bool opens;
};

void PrintTo(const LinkRow &row, std::ostream *out)
{
    *out << row.name;
}

class LinkName : public ProbeTest, public testing::WithParamInterface<LinkRow>
{
};

TEST_P(LinkName, KeepsThePortOutOnlyWhileItsHolderHasTheDevice)
{
    const LinkRow &row = GetParam();
    if (row.holder == LinkHolder::Unseen && geteuid() != 0)
        GTEST_SKIP() << "needs root to hold a lock file the prober cannot look behind";
    PtyPeer another;
    const std::filesystem::path folder = folders.scratch() / "a";
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink(peer.slavePath(), folder / "port");
    LiveProcess holder(row.holder == LinkHolder::HasThisDevice ? peer.slavePath()
                                                               : another.slavePath());
    ASSERT_GT(holder.pid(), 0);
    const std::filesystem::path linkLock = folders.lockFolder() / "LCK..port";
    LinkFolders::write(linkLock, lockText(holder.pid()));
    ASSERT_EQ(chmod(linkLock.c_str(), 0644), 0);
    if (!row.young) {
        ASSERT_TRUE(makeOld(linkLock.string(), std::chrono::seconds(60)));
    }
    setenv("QUARN_COM1", (folder / "port").c_str(), 1);

    std::string result;
    std::string message;
    if (row.holder == LinkHolder::Unseen) {
        result = probe(unprivileged(), &message);
    } else {
        testing::internal::CaptureStderr();
        result = std::to_string(OPENCOM(kSettings)) + "\n";
        message = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(result, row.opens ? "1\n" : "0\n") << message;
    if (row.opens) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(LinkFolders::read(peerLock()), lockText(getpid()));
        EXPECT_EQ(CLOSECOM(), 1);
    } else {
        EXPECT_THAT(message, HasSubstr("(another program holds the port): sleep, PID " +
                                       std::to_string(holder.pid()) + ", holds the lock file " +
                                       linkLock.string() + "\n"));
        EXPECT_FALSE(std::filesystem::exists(peerLock()));
    }
    EXPECT_EQ(LinkFolders::read(linkLock), lockText(holder.pid()));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LinkName,
    testing::Values(LinkRow{"HolderHasThisDevice", LinkHolder::HasThisDevice, false, false},
                    LinkRow{"HolderHasAnotherDevice", LinkHolder::HasAnother, false, true},
                    LinkRow{"YoungLockOfAnotherDevice", LinkHolder::HasAnother, true, false},
                    LinkRow{"HolderCannotBeSeen", LinkHolder::Unseen, false, false}),
    [](const testing::TestParamInfo<LinkRow> &row) { return std::string(row.param.name); });

} // namespace
