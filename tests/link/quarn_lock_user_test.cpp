// Another user's lock files, met by an unprivileged program (the probe, as
// nobody, in the sticky lock folder): one that it cannot read keeps the port
// out whatever its age, and so does a stale one that it may not remove; a
// stale one of its own it replaces.
#include "lock_helpers.h"
#include "probe_fixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

// Holder::Live writes the PID of the LiveProcess made below, Holder::Ended the PID from
// endedProcess(), and Holder::None an empty file with no PID at all.
enum class Holder { Live, Ended, None };
// Owner::Root leaves the file with the user that made it, root, since SetUp skips otherwise;
// Owner::Prober hands it to nobody, the user the probe runs as.
enum class Owner { Root, Prober };
// Outcome::Opens expects the probe to print "1" and leave no lock file; each other outcome expects
// "0" and picks one exact message, with the file left untouched.
enum class Outcome { Opens, Unreadable, StaleKept, Held };

// One case: the lock file's permission bits, who is named in it, who owns it, and what the probe
// must make of it.
struct ForeignRow
{
    const char *name;
    mode_t mode;
    Holder holder;
    Owner owner;
    Outcome outcome;
};

void PrintTo(const ForeignRow &row, std::ostream *out)
{
    *out << row.name;
}

// Runs only as root, because only root can make a file that belongs to root and hand another to
// nobody.
class ForeignLock : public ProbeTest, public testing::WithParamInterface<ForeignRow>
{
  protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        // The IsSkipped check keeps a skip made by ProbeTest::SetUp from being followed by a
        // second GTEST_SKIP.
        if (!IsSkipped() && geteuid() != 0)
            GTEST_SKIP() << "needs root to make another user's lock file";
    }
};

TEST_P(ForeignLock, KeepsThePortOutUnlessShownStale)
{
    const ForeignRow &row = GetParam();
    // Started in every row so that its PID is valid, though only Holder::Live puts it in the file.
    LiveProcess live;
    ASSERT_GT(live.pid(), 0);
    // For Holder::None the PID is 0. Nothing is written then, but the value still steers the
    // message choice below, where pid != 0 separates "names PID" from "holds no PID".
    const pid_t pid = row.holder == Holder::Live    ? live.pid()
                      : row.holder == Holder::Ended ? endedProcess()
                                                    : 0;
    const std::string content = row.holder == Holder::None ? "" : lockText(pid);
    const std::string lock = peerLock().string();
    LinkFolders::write(lock, content);
    // Set after the write, so the row's mode is exact. With 0600 on a root-owned file, nobody can
    // neither read the PID nor judge its age.
    ASSERT_EQ(chmod(lock.c_str(), row.mode), 0);
    if (row.owner == Owner::Prober) {
        const passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        // Only the OwnEnded row. Owning its stale file lets nobody remove it from the sticky lock
        // folder and take the port.
        ASSERT_EQ(chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // An hour old: no age makes any of them stale.
    ASSERT_TRUE(makeOld(lock, std::chrono::hours(1)));

    // message receives what the probe printed on standard error, and reason receives its LASTERROR
    // text.
    std::string message;
    std::string reason;
    EXPECT_EQ(probe(unprivileged(), &message, &reason),
              row.outcome == Outcome::Opens ? "1\n" : "0\n");
    if (row.outcome == Outcome::Opens) {
        EXPECT_EQ(message, "");
        // Taken over, and removed at the probe's end.
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
        return;
    }
    // The printed line is LASTERROR with the "quarn: " prefix and nothing else, whichever refusal
    // it is.
    EXPECT_EQ("quarn: " + reason, message);
    const std::string busy =
        "quarn: cannot open COM1 on " + peer.slavePath() + ": Device or resource busy ";
    // Unreadable gives one message whatever the holder. StaleKept names the ended PID, or says
    // "holds no PID" when pid is 0 (Holder::None). What remains is Held, which names the live
    // sleep process.
    if (row.outcome == Outcome::Unreadable)
        EXPECT_EQ(message, busy +
                               "(a lock file that this user cannot read keeps the port out): the"
                               " lock file " +
                               lock +
                               ", root's, cannot be read (Permission denied): root may remove"
                               " it once no program of root's uses the port\n");
    else if (row.outcome == Outcome::StaleKept && pid != 0)
        EXPECT_EQ(message, busy +
                               "(a stale lock file that this user may not remove keeps the port"
                               " out): the lock file " +
                               lock + ", root's, names PID " + std::to_string(pid) +
                               ", which has ended (Operation not permitted): root may remove"
                               " it\n");
    else if (row.outcome == Outcome::StaleKept)
        EXPECT_EQ(message, busy +
                               "(a stale lock file that this user may not remove keeps the port"
                               " out): the lock file " +
                               lock +
                               ", root's, holds no PID (Operation not permitted): root may"
                               " remove it\n");
    else
        EXPECT_EQ(message, busy + "(another program holds the port): sleep, PID " +
                               std::to_string(pid) + ", holds the lock file " + lock + "\n");
    // Left as it was.
    EXPECT_EQ(LinkFolders::read(lock), content);
    struct stat status
    {
    };
    ASSERT_EQ(stat(lock.c_str(), &status), 0);
    // Checks that a refused open neither chmods nor replaces the file. st_uid 0 holds because
    // every refusing row is Owner::Root.
    EXPECT_EQ(status.st_mode & 07777, row.mode);
    EXPECT_EQ(status.st_uid, 0u);
}

// The three unreadable rows differ only by holder, to show that neither a live, an ended nor a
// missing PID changes the answer when the file cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Files, ForeignLock,
    testing::Values(
        ForeignRow{"UnreadableLive", 0600, Holder::Live, Owner::Root, Outcome::Unreadable},
        ForeignRow{"UnreadableEnded", 0600, Holder::Ended, Owner::Root, Outcome::Unreadable},
        ForeignRow{"UnreadableEmpty", 0600, Holder::None, Owner::Root, Outcome::Unreadable},
        ForeignRow{"ReadableLive", 0644, Holder::Live, Owner::Root, Outcome::Held},
        ForeignRow{"ReadableEndedNotRemovable", 0644, Holder::Ended, Owner::Root,
                   Outcome::StaleKept},
        ForeignRow{"ReadableEmptyNotRemovable", 0644, Holder::None, Owner::Root,
                   Outcome::StaleKept},
        ForeignRow{"OwnEnded", 0644, Holder::Ended, Owner::Prober, Outcome::Opens}),
    [](const testing::TestParamInfo<ForeignRow> &row) { return std::string(row.param.name); });

} // namespace
