// Two programs whose ports share a base name, or reach one device by two
// paths: the lock file is the device's, so two devices open side by side and
// one device opens once, whichever path each program names.
#include "lock_helpers.h"
#include "port_fixture.h"
#include "probe_process.h"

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

    const std::filesystem::path second =
        row.second == Second::OtherDeviceSameBaseName ? scratch / "b" / "port"
        : row.second == Second::SameDeviceOtherLink   ? scratch / "c" / "modem"
                                                      : std::filesystem::path(peer.slavePath());
    setenv("QUARN_COM1", second.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), row.opens ? 1 : 0);
    std::string message = testing::internal::GetCapturedStderr();
    if (row.opens) {
        EXPECT_EQ(message, "");
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                    UnorderedElementsAre(peerLock().filename().string(),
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
                    ElementsAre(peerLock().filename().string()));
    }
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

} // namespace
