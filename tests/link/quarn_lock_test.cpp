// The UUCP lock files of an open port: their names, taken from the device,
// their content, a live holder refused and named, stale ones replaced, what
// cannot be judged held, and none left behind.
#include "lock_helpers.h"
#include "port_fixture.h"
#include "quarn_lock_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <ostream>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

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

// The name of a path in /dev/ is minicom's; a path elsewhere has none of its own.
TEST_P(LockName, FollowsMinicomsConventionInDev)
{
    char name[256] = "";
    ASSERT_EQ(quarn_lock_name(GetParam().path, name, sizeof name), GetParam().name != nullptr);
    if (GetParam().name != nullptr) {
        EXPECT_STREQ(name, GetParam().name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LockName,
    testing::Values(NameRow{"/dev/ttyUSB0", "ttyUSB0"}, NameRow{"/dev/pts/3", "pts_3"},
                    NameRow{"/dev/serial/by-id/usb-X", "serial_by-id_usb-X"},
                    NameRow{"/dev/", nullptr}, NameRow{"/tmp/kv17-com1", nullptr},
                    NameRow{"kv17-com1", nullptr}, NameRow{"./links/com2", nullptr}));

std::vector<std::string> lockNames(const std::string &path)
{
    char names[QUARN_LOCK_MOST][NAME_MAX + 1];
    dev_t device = 0;
    int count = quarn_lock_names(path.c_str(), names, &device);
    return std::vector<std::string>(names, names + count);
}

// Makes a device node at path with the numbers of the one at device; false
// where this user or the file system may not.
bool copyNode(const std::string &device, const std::filesystem::path &path)
{
    struct stat status
    {
    };
    return stat(device.c_str(), &status) == 0 &&
           mknod(path.c_str(), S_IFCHR | 0600, status.st_rdev) == 0;
}

// Whichever path leads to a device, its lock is named after the device: two
// devices never share one, and one device has the same one by every path. A
// link adds its own base name, which other programs given it lock.
TEST_F(PortTest, LockNamesComeFromTheDevice)
{
    const std::filesystem::path scratch = folders.scratch().path();
    const std::string pty = peer.slavePath();
    const std::string ptyName = "pts_" + pty.substr(std::string("/dev/pts/").size());
    struct stat status
    {
    };
    ASSERT_EQ(stat(pty.c_str(), &status), 0);
    const std::string ptyNumbers =
        std::to_string(major(status.st_rdev)) + "." + std::to_string(minor(status.st_rdev));

    std::filesystem::create_directories(scratch / "a");
    std::filesystem::create_directories(scratch / "b");
    std::filesystem::create_symlink(pty, scratch / "a" / "port");
    std::filesystem::create_symlink(scratch / "a" / "port", scratch / "b" / "port");
    std::filesystem::create_symlink("/dev/pts", scratch / "terminals");
    LinkFolders::write(scratch / "file", "");

    struct Row
    {
        std::string what;
        std::string path;
        std::vector<std::string> names;
    };
    std::vector<Row> rows = {
        {"the device", pty, {ptyName}},
        {"a link to it", (scratch / "a" / "port").string(), {ptyName, "port"}},
        {"a link to that link", (scratch / "b" / "port").string(), {ptyName, "port"}},
        {"a linked folder", (scratch / "terminals" / pty.substr(9)).string(), {ptyName}},
        {"a relative path", "../../dev/pts/../pts/" + pty.substr(9), {ptyName}},
        {"a plain file", (scratch / "file").string(), {}},
        {"nothing", (scratch / "none").string(), {}},
    };
    // A node of its own outside /dev/: the kernel names no pseudo-terminal.
    if (copyNode(pty, scratch / "pty-node"))
        rows.push_back({"a node elsewhere", (scratch / "pty-node").string(), {ptyNumbers}});
    // A serial port that the kernel names, where the machine has one.
    const std::string serial = "/dev/ttyS0";
    if (stat(serial.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
        std::filesystem::exists("/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                                std::to_string(minor(status.st_rdev)))) {
        std::filesystem::create_symlink(serial, scratch / "serial");
        rows.push_back({"a serial port", serial, {"ttyS0"}});
        rows.push_back({"a link to it", (scratch / "serial").string(), {"ttyS0", "serial"}});
        if (copyNode(serial, scratch / "serial-node"))
            rows.push_back({"its node elsewhere", (scratch / "serial-node").string(), {"ttyS0"}});
    }

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what + ": " + row.path);
        EXPECT_THAT(lockNames(row.path), ElementsAreArray(row.names));
    }
    std::filesystem::current_path(before);
}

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

// A path that leads to the port through a symbolic link is locked under the
// device's name and, as minicom given the link locks it, the link's base name;
// a linked folder on its way adds no name.
TEST_F(PortTest, APathThroughALinkIsLockedUnderTheDevicesNameAndItsOwn)
{
    const std::string number = peer.slavePath().substr(std::string("/dev/pts/").size());
    std::filesystem::create_symlink(peer.slavePath(), folders.scratch() / "kv17-com1");
    std::filesystem::create_symlink("/dev/pts", folders.scratch() / "terminals");
    struct Row
    {
        std::filesystem::path path;
        std::vector<std::string> locks;
    };
    for (const Row &row :
         {Row{folders.scratch() / "kv17-com1", {"LCK..kv17-com1", peerLock().filename().string()}},
          Row{folders.scratch() / "terminals" / number, {peerLock().filename().string()}}}) {
        SCOPED_TRACE(row.path);
        setenv("QUARN_COM1", row.path.c_str(), 1);
        ASSERT_EQ(OPENCOM(kSettings), 1);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), UnorderedElementsAreArray(row.locks));
        for (const std::string &lock : row.locks)
            EXPECT_EQ(LinkFolders::read(folders.lockFolder() / lock), lockText(getpid()));
        EXPECT_EQ(CLOSECOM(), 1);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
    }
}

enum class Mapped { Directly, ThroughALink };

struct LiveRow
{
    const char *name;
    Mapped mapped;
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
    const std::filesystem::path lock = peerLock();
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

INSTANTIATE_TEST_SUITE_P(Names, LiveLock,
                         testing::Values(LiveRow{"DeviceMapped", Mapped::Directly},
                                         LiveRow{"LinkMapped", Mapped::ThroughALink}),
                         [](const testing::TestParamInfo<LiveRow> &row) {
                             return std::string(row.param.name);
                         });

// A lock file found at the open with no live process in it: one whose
// process has ended is stale at once; one without a PID may be another
// program's that has not written it yet, so it counts as live while young.
// Something at the lock file's name that is no plain file cannot be read as
// a lock file, and so is never taken for a stale one.
enum class Kind { File, Folder, Link };
enum class Outcome { Opens, BeingWritten, NotAPlainFile };

struct LeftRow
{
    const char *name;
    Kind kind;
    std::string content;
    std::chrono::seconds age;
    Outcome outcome;
};

void PrintTo(const LeftRow &row, std::ostream *out)
{
    *out << row.name;
}

class LeftLock : public PortTest, public testing::WithParamInterface<LeftRow>
{
};

TEST_P(LeftLock, IsReplacedOnlyWhenShownStale)
{
    const LeftRow &row = GetParam();
    const std::filesystem::path aside = folders.scratch() / "aside";
    if (row.kind == Kind::Folder) {
        std::filesystem::create_directory(peerLock());
    } else if (row.kind == Kind::Link) {
        LinkFolders::write(aside, row.content);
        std::filesystem::create_symlink(aside, peerLock());
    } else {
        LinkFolders::write(peerLock(), row.content);
    }
    ASSERT_TRUE(makeOld(peerLock(), row.age));

    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), row.outcome == Outcome::Opens ? 1 : 0);
    std::string message = testing::internal::GetCapturedStderr();
    if (row.outcome == Outcome::Opens) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(LinkFolders::read(peerLock()), lockText(getpid()));
        EXPECT_EQ(CLOSECOM(), 1);
        EXPECT_THAT(LinkFolders::names(folders.lockFolder()), IsEmpty());
        return;
    }
    const std::string says =
        row.outcome == Outcome::BeingWritten
            ? "(another program holds the port): the lock file " + peerLock().string() +
                  " is being written\n"
            : "(a lock file that this user cannot read keeps the port out): the lock file " +
                  peerLock().string() + ", " + userName(geteuid()) + "'s, is not a plain file: ";
    EXPECT_THAT(message, HasSubstr(says));
    EXPECT_EQ("quarn: " + std::string(LASTERROR()) + "\n", message);
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()),
                ElementsAre(peerLock().filename().string()));
    EXPECT_EQ(std::filesystem::symlink_status(peerLock()).type(),
              row.kind == Kind::Folder ? std::filesystem::file_type::directory
              : row.kind == Kind::Link ? std::filesystem::file_type::symlink
                                       : std::filesystem::file_type::regular);
    if (row.kind == Kind::File) {
        EXPECT_EQ(LinkFolders::read(peerLock()), row.content);
    }
}

using std::chrono::seconds;

INSTANTIATE_TEST_SUITE_P(
    Contents, LeftLock,
    testing::Values(
        LeftRow{"EndedProcess", Kind::File, lockText(endedProcess()), seconds(0), Outcome::Opens},
        // Left by an earlier process that had this PID.
        LeftRow{"OwnPid", Kind::File, lockText(getpid()), seconds(0), Outcome::Opens},
        LeftRow{"EmptyAndOld", Kind::File, "", seconds(10), Outcome::Opens},
        LeftRow{"NoNumberAndOld", Kind::File, "minicom\n", seconds(10), Outcome::Opens},
        LeftRow{"ZeroAndOld", Kind::File, lockText(0), seconds(60), Outcome::Opens},
        LeftRow{"NegativeAndOld", Kind::File, lockText(-5), seconds(3600), Outcome::Opens},
        LeftRow{"EmptyAndNew", Kind::File, "", seconds(0), Outcome::BeingWritten},
        LeftRow{"EmptyAndTwoSecondsOld", Kind::File, "", seconds(2), Outcome::BeingWritten},
        LeftRow{"NoNumberAndNew", Kind::File, "minicom\n", seconds(0), Outcome::BeingWritten},
        // A clock that was wrong when it was written does not keep it for good.
        LeftRow{"EmptyFromTheFuture", Kind::File, "", seconds(-3600), Outcome::Opens},
        LeftRow{"AnOldFolder", Kind::Folder, "", seconds(3600), Outcome::NotAPlainFile},
        LeftRow{"AnOldLinkToAnEndedProcess", Kind::Link, lockText(endedProcess()), seconds(3600),
                Outcome::NotAPlainFile}),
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
