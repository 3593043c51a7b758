// Which device a port is: the environment, the user's and the system's mapping
// files and the default, through PORTDEVICE and OPENCOM; SETPORTDEVICE's
// rewrite of the user's file.
#include "port_fixture.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <regex>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The "COM2" before the colon names the port whose mapping OPENCOM looks up; the rest are line
// settings.
constexpr const char *kCom2 = "COM2:9600,N,8,1";

// True when the device is open and claimed by the library.
bool claimed(const PtyPeer &peer)
{
    // An exclusive flock taken through the test's own descriptor fails at once while another open
    // of the device holds one, so a failure is read as "claimed by the library".
    if (flock(peer.slaveFd(), LOCK_EX | LOCK_NB) != 0)
        return true;
    // Releases the lock the check itself just got, so neither a later check nor the library's next
    // open finds it held.
    flock(peer.slaveFd(), LOCK_UN);
    return false;
}

// COM2 mapped in every source to a pseudo-terminal of its own, so that the
// device OPENCOM takes shows which source won.
class MappingTest : public PortTest
{
  protected:
    // Precedence rows set QUARN_COM2; unsetting it after the base teardown keeps it out of later
    // tests.
    void TearDown() override
    {
        PortTest::TearDown();
        unsetenv("QUARN_COM2");
    }

    // Text with {env}, {user} and {system} replaced by the paths of their peers.
    std::string expand(std::string text) const
    {
        // The braces are escaped because "{" starts a regex quantifier; regex_replace replaces
        // every occurrence, not only the first.
        text = std::regex_replace(text, std::regex("\\{env\\}"), envPeer.slavePath());
        text = std::regex_replace(text, std::regex("\\{user\\}"), userPeer.slavePath());
        return std::regex_replace(text, std::regex("\\{system\\}"), systemPeer.slavePath());
    }

    // PORTDEVICE's answer for a port: the source and the device.
    static std::pair<int16_t, std::string> portDevice(int16_t port)
    {
        // 4096 bytes hold the longest path SETPORTDEVICE accepts, 4095 characters, plus the NUL.
        char buffer[4096] = "";
        // The source is 1 for the environment, 2 for the user's file, 3 for the system's file and
        // 4 for the default, as the rows below expect.
        int16_t source = PORTDEVICE(port, buffer, sizeof buffer);
        return {source, buffer};
    }

    // Three separate pseudo-terminals, so the one left claimed after OPENCOM shows which source
    // was used.
    PtyPeer envPeer;
    PtyPeer userPeer;
    PtyPeer systemPeer;
};

struct MappingRow
{
    const char *name;
    // An empty string sets QUARN_COM2 to "", which the rows expect to be treated as unset.
    std::optional<std::string> variable; // QUARN_COM2; nullopt: unset
    std::optional<std::string> userFile; // nullopt: no file
    std::optional<std::string> systemFile;
    // Holds {env}, {user} or {system} until expand, or a literal default path.
    std::string device;
    int16_t source;
};

void PrintTo(const MappingRow &row, std::ostream *out)
{
    *out << row.name;
}

class Precedence : public MappingTest, public testing::WithParamInterface<MappingRow>
{
};

TEST_P(Precedence, PortDeviceAndOpenTakeTheFirstMatch)
{
    const MappingRow &row = GetParam();
    // A source is set only where the row has one, so a nullopt file is never created at all.
    if (row.variable)
        setenv("QUARN_COM2", expand(*row.variable).c_str(), 1);
    if (row.userFile)
        LinkFolders::write(folders.userFile(), expand(*row.userFile));
    if (row.systemFile)
        LinkFolders::write(folders.systemFile(), expand(*row.systemFile));

    std::string device = expand(row.device);
    EXPECT_EQ(portDevice(2), std::make_pair(row.source, device));
    // Source 4 means /dev/ttyS1, which may be a real port.
    if (row.source == 4)
        return; // /dev/ttyS1 may be a real port: it is not opened here.

    testing::internal::CaptureStderr();
    // On failure, the assertion's message ends the capture and shows what was printed; on success,
    // the next line ends it and discards it.
    ASSERT_EQ(OPENCOM(kCom2), 1) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
    // Exactly one peer's path equals device, so exactly one of these three should be claimed.
    EXPECT_EQ(claimed(envPeer), device == envPeer.slavePath());
    EXPECT_EQ(claimed(userPeer), device == userPeer.slavePath());
    EXPECT_EQ(claimed(systemPeer), device == systemPeer.slavePath());
    EXPECT_STREQ(LASTERROR(), "");
}

const std::string kUser = "COM2 = {user}\n";
const std::string kSystem = "COM2 = {system}\n";

// The system file in the fourth row has no final line end and is still read. The malformed-line
// row shows lowercase names, a leading zero, and ports 0 and 256 being skipped rather than
// matched.
INSTANTIATE_TEST_SUITE_P(
    Sources, Precedence,
    testing::Values(
        MappingRow{"EnvironmentFirst", "{env}", kUser, kSystem, "{env}", 1},
        MappingRow{"EmptyVariableCountsAsUnset", "", kUser, kSystem, "{user}", 2},
        MappingRow{"UserFileBeforeSystemFile", std::nullopt, kUser, kSystem, "{user}", 2},
        // COM12 and COM1 are other ports, not prefixes of COM2's line.
        MappingRow{"SystemFileWhenTheUsersMapsOtherPorts", std::nullopt,
                   "COM1 = {env}\nCOM12 = {env}\nCOM22={env}\n", "COM2 = {system}", "{system}", 3},
        MappingRow{"DefaultWithoutFiles", std::nullopt, std::nullopt, std::nullopt, "/dev/ttyS1",
                   4},
        MappingRow{"DefaultWhenNoFileMapsThePort", std::nullopt, "# COM2 = {user}\n", "\n",
                   "/dev/ttyS1", 4},
        MappingRow{"BlanksCommentsAndCarriageReturns", std::nullopt,
                   "# COM2 = {env}\n\n  \t\n\t COM2\t=   {user}   # the left adapter\r\n", kSystem,
                   "{user}", 2},
        MappingRow{"MalformedLinesAreSkipped", std::nullopt,
                   "COM2 {env}\nCOM2 =\ncom2 = {env}\nCOM02 = {env}\nCOM0 = {env}\n"
                   "COM256 = {env}\n= {env}\nCOM2 = {user}\n",
                   kSystem, "{user}", 2},
        MappingRow{"FirstLineOfAPortWins", std::nullopt, "COM2 = {user}\nCOM2 = {env}\n", kSystem,
                   "{user}", 2}),
    [](const testing::TestParamInfo<MappingRow> &row) { return std::string(row.param.name); });

TEST_F(MappingTest, MalformedLinesAreNamedOnStandardErrorAndOpenNothingLess)
{
    LinkFolders::write(folders.userFile(),
                       expand("# ports\nCOM2 {env}\nCOM1 = {env}\nCOM3 = \nCOM2 = {user}\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kCom2), 1);
    std::string printed = testing::internal::GetCapturedStderr();
    std::string file = folders.userFile().string();
    EXPECT_EQ(printed, "quarn: " + file +
                           ":2: malformed line skipped (expected e.g. \"COM2 = /dev/ttyUSB0\")\n"
                           "quarn: " +
                           file +
                           ":4: malformed line skipped (expected e.g. \"COM2 = /dev/ttyUSB0\")\n");
    EXPECT_TRUE(claimed(userPeer));
    EXPECT_STREQ(LASTERROR(), "");

    // PORTDEVICE reads the same file but prints nothing.
    testing::internal::CaptureStderr();
    // PORTDEVICE reports the user's file as the source, so it parses the same lines; only OPENCOM
    // reports them.
    EXPECT_EQ(portDevice(2).first, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The mapping is looked up at each open, so a change made while the port is open applies only from
// the next OPENCOM.
TEST_F(MappingTest, AChangedMappingAppliesAtTheNextOpen)
{
    LinkFolders::write(folders.systemFile(), expand(kSystem));
    LinkFolders::write(folders.userFile(), expand(kUser));
    ASSERT_EQ(OPENCOM(kCom2), 1);
    EXPECT_TRUE(claimed(userPeer));

    // Written by hand while the port is open ...
    LinkFolders::write(folders.userFile(), expand("COM2 = {env}\n"));
    ASSERT_EQ(CLOSECOM(), 1);
    // After reopening, the env peer holds the port, so the line written while the port was open is
    // now in effect.
    ASSERT_EQ(OPENCOM(kCom2), 1);
    EXPECT_TRUE(claimed(envPeer));
    EXPECT_FALSE(claimed(userPeer));

    // ... or by SETPORTDEVICE.
    ASSERT_EQ(SETPORTDEVICE(2, userPeer.slavePath().c_str()), 1);
    // This OPENCOM follows another without a CLOSECOM between them; the checks require that it
    // moves the claim from envPeer to userPeer.
    ASSERT_EQ(OPENCOM(kCom2), 1);
    EXPECT_TRUE(claimed(userPeer));
    EXPECT_FALSE(claimed(envPeer));

    // Without the user's line the system's counts again.
    ASSERT_EQ(SETPORTDEVICE(2, nullptr), 1);
    ASSERT_EQ(OPENCOM(kCom2), 1);
    EXPECT_TRUE(claimed(systemPeer));
}

// SETPORTDEVICE on a file the user wrote: the device in the port's first line
// changes and nothing else does.
struct RewriteRow
{
    const char *name;
    std::string before;
    int16_t port;
    // Both nullptr and "" remove the port's first line, as the EmptyRemovesTheFirstLineOnly row
    // shows.
    const char *device; // nullptr: remove
    std::string after;
};

void PrintTo(const RewriteRow &row, std::ostream *out)
{
    *out << row.name;
}

class Rewrite : public MappingTest, public testing::WithParamInterface<RewriteRow>
{
};

TEST_P(Rewrite, ChangesOnlyTheDeviceOfThePortsFirstLine)
{
    const RewriteRow &row = GetParam();
    // Without QUARN_COM1 set, PORTDEVICE for port 1 at the end reports the user's file (source 2)
    // instead of the environment.
    unsetenv("QUARN_COM1"); // the fixture's port comes from the file here
    LinkFolders::write(folders.userFile(), row.before);
    // 0600 differs from the 0644 a new file gets, so the mode check below shows that the rewrite
    // keeps the mode.
    ASSERT_EQ(chmod(folders.userFile().c_str(), 0600), 0);

    EXPECT_EQ(SETPORTDEVICE(row.port, row.device), 1) << LASTERROR();
    EXPECT_EQ(LinkFolders::read(folders.userFile()), row.after);
    // No temporary file is left; the lock file that writers take turns by stays.
    EXPECT_THAT(LinkFolders::names(folders.userFile().parent_path()),
                ElementsAre("ports.conf", "ports.conf.lock"));
    struct stat status
    {
    };
    ASSERT_EQ(stat(folders.userFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // A removal has no device to read back, so only a set device is checked through PORTDEVICE.
    if (row.device != nullptr && row.device[0] != '\0') {
        EXPECT_EQ(portDevice(row.port), std::make_pair(int16_t(2), std::string(row.device)));
    }
}

// An added line takes the file's line ending: CRLF if the file uses it, "\n" otherwise. A last
// line without an end gets one before the new line.
INSTANTIATE_TEST_SUITE_P(
    Files, Rewrite,
    testing::Values(
        RewriteRow{"KeepsTheTrailingComment", "COM1 = /dev/ttyUSB0   # the plant's adapter\n", 1,
                   "/dev/ttyACM0", "COM1 = /dev/ttyACM0   # the plant's adapter\n"},
        RewriteRow{"KeepsTheLineAsWritten", "# ports\n\t COM3\t=  /dev/old  \nCOM12 = /dev/x\n", 3,
                   "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                   "# ports\n\t COM3\t=  /dev/serial/by-id/usb-FTDI_FT232R-if00-port0  \n"
                   "COM12 = /dev/x\n"},
        RewriteRow{"KeepsLaterLinesOfThePort",
                   "COM2 = /dev/old\nnot a mapping\nCOM2 = /dev/older\nCOM4 = /dev/ttyS9", 2,
                   "/dev/new",
                   "COM2 = /dev/new\nnot a mapping\nCOM2 = /dev/older\nCOM4 = /dev/ttyS9"},
        RewriteRow{"CommentRightAfterTheDevice", "COM12 = /dev/x\nCOM1=/dev/a#left\n", 1, "/dev/b",
                   "COM12 = /dev/x\nCOM1=/dev/b#left\n"},
        RewriteRow{"CrlfFileKeepsItsLineEnds", "# ports\r\nCOM1 = /dev/a\r\nCOM2 = /dev/b\r\n", 2,
                   "/dev/c", "# ports\r\nCOM1 = /dev/a\r\nCOM2 = /dev/c\r\n"},
        RewriteRow{"CrlfFileGetsACrlfLine", "# ports\r\nCOM1 = /dev/a\r\n", 5, "/dev/ttyACM1",
                   "# ports\r\nCOM1 = /dev/a\r\nCOM5 = /dev/ttyACM1\r\n"},
        RewriteRow{"CrlfFileWithoutALastLineEnd", "COM4 = /dev/ttyS9\r\nCOM6 = /dev/y", 5, "/dev/x",
                   "COM4 = /dev/ttyS9\r\nCOM6 = /dev/y\r\nCOM5 = /dev/x\r\n"},
        RewriteRow{"AddedAfterALastLineWithoutEnd", "COM4 = /dev/ttyS9", 5, "/dev/x",
                   "COM4 = /dev/ttyS9\nCOM5 = /dev/x\n"},
        RewriteRow{"SameDeviceChangesNothing", "COM1 = /dev/a  # same\r\n", 1, "/dev/a",
                   "COM1 = /dev/a  # same\r\n"},
        RewriteRow{"EmptyRemovesTheFirstLineOnly",
                   "COM1 = /dev/a # left\nCOM3 = /dev/c\nCOM1 = /dev/b\n", 1, "",
                   "COM3 = /dev/c\nCOM1 = /dev/b\n"},
        RewriteRow{"NullRemovesALastLineWithoutEnd", "COM1 = /dev/a\r\nCOM2 = /dev/b", 2, nullptr,
                   "COM1 = /dev/a\r\n"},
        RewriteRow{"NothingToRemove", "# only a comment\n", 7, nullptr, "# only a comment\n"}),
    [](const testing::TestParamInfo<RewriteRow> &row) { return std::string(row.param.name); });

// A mapping file that is a symbolic link (to a file kept with other
// settings) stays one: the file it leads to gets the mapping.
TEST_F(MappingTest, SetPortDeviceWritesTheFileALinkLeadsTo)
{
    std::filesystem::path kept = folders.scratch() / "dotfiles/quarn-ports.conf";
    LinkFolders::write(kept, "# kept elsewhere\nCOM1 = /dev/old\n");
    std::filesystem::create_directories(folders.userFile().parent_path());
    // The link target is relative to the link's own folder, two levels up from it. That reaches
    // the kept file only if the user's file lies two folders below the scratch folder.
    std::filesystem::create_symlink("../../dotfiles/quarn-ports.conf", folders.userFile());

    ASSERT_EQ(SETPORTDEVICE(1, "/dev/ttyUSB4"), 1) << LASTERROR();
    // Still a link after the write: the file it leads to was rewritten, and the link was not
    // replaced by a new file.
    EXPECT_TRUE(std::filesystem::is_symlink(folders.userFile()));
    EXPECT_EQ(LinkFolders::read(kept), "# kept elsewhere\nCOM1 = /dev/ttyUSB4\n");
    // The lock file that writers take turns by is beside the file written.
    EXPECT_THAT(LinkFolders::names(kept.parent_path()),
                ElementsAre("quarn-ports.conf", "quarn-ports.conf.lock"));
    // Neither a lock file nor a temporary file appears beside the link itself.
    EXPECT_THAT(LinkFolders::names(folders.userFile().parent_path()), ElementsAre("ports.conf"));

    // A link to a file not made yet: the file is made where the link leads.
    std::filesystem::remove(kept);
    // The link now dangles, and SETPORTDEVICE creates the file at its target.
    ASSERT_EQ(SETPORTDEVICE(2, "/dev/ttyUSB5"), 1) << LASTERROR();
    EXPECT_TRUE(std::filesystem::is_symlink(folders.userFile()));
    EXPECT_EQ(LinkFolders::read(kept), "COM2 = /dev/ttyUSB5\n");
    EXPECT_EQ(portDevice(2), std::make_pair(int16_t(2), std::string("/dev/ttyUSB5")));
}

TEST_F(MappingTest, SetPortDeviceCreatesTheFoldersAndTheFile)
{
    // Not even the parent of the user's mapping folder exists before the first call.
    ASSERT_FALSE(std::filesystem::exists(folders.userFile().parent_path().parent_path()));
    // Removing a mapping that no file holds succeeds and creates nothing.
    EXPECT_EQ(SETPORTDEVICE(255, nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(folders.userFile())) << "removing created a file";

    ASSERT_EQ(SETPORTDEVICE(255, "/dev/ttyUSB3"), 1);
    EXPECT_EQ(LinkFolders::read(folders.userFile()), "COM255 = /dev/ttyUSB3\n");
    struct stat status
    {
    };
    ASSERT_EQ(stat(folders.userFile().c_str(), &status), 0);
    // A newly made mapping file gets 0644.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    // 255 is the highest port accepted, and it reads back from the user's file.
    EXPECT_EQ(portDevice(255), std::make_pair(int16_t(2), std::string("/dev/ttyUSB3")));
}

// Where the user's file is: XDG_CONFIG_HOME when absolute, else $HOME/.config.
TEST_F(MappingTest, TheUsersFileFollowsTheXdgRules)
{
    std::filesystem::path home = folders.scratch() / "home";
    const char *oldHome = getenv("HOME");
    // Copied because a later setenv may overwrite the string that getenv returned.
    std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    // Both an empty and a relative XDG_CONFIG_HOME fall back to $HOME/.config.
    for (const char *config : {"", "relative/config"}) {
        SCOPED_TRACE(config);
        setenv("XDG_CONFIG_HOME", config, 1);
        ASSERT_EQ(SETPORTDEVICE(3, "/dev/ttyUSB1"), 1);
        EXPECT_EQ(LinkFolders::read(home / ".config/quarn/ports.conf"), "COM3 = /dev/ttyUSB1\n");
        EXPECT_EQ(portDevice(3).first, 2);
        // Removes the line, so each round starts with COM3 unmapped.
        ASSERT_EQ(SETPORTDEVICE(3, nullptr), 1);
    }
    if (oldHome != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

struct RefusedRow
{
    const char *name;
    int16_t port;
    const char *device;
    const char *reason;
};

void PrintTo(const RefusedRow &row, std::ostream *out)
{
    *out << row.name;
}

// 5 + 4091 = 4096 characters, one more than the 4095 allowed.
const std::string kLongPath = "/dev/" + std::string(4091, 'x');

class RefusedMapping : public MappingTest, public testing::WithParamInterface<RefusedRow>
{
};

TEST_P(RefusedMapping, LeavesTheFileAsItWasAndSaysWhy)
{
    const RefusedRow &row = GetParam();
    const std::string before = "COM1 = /dev/ttyUSB0\n";
    LinkFolders::write(folders.userFile(), before);
    EXPECT_EQ(SETPORTDEVICE(row.port, row.device), 0);
    EXPECT_THAT(LASTERROR(), HasSubstr(row.reason));
    EXPECT_EQ(LinkFolders::read(folders.userFile()), before);
    // Only ports.conf is there, so a refused call leaves neither a lock file nor a temporary file.
    EXPECT_THAT(LinkFolders::names(folders.userFile().parent_path()), ElementsAre("ports.conf"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedMapping,
    testing::Values(RefusedRow{"Port0", 0, "/dev/ttyUSB1", "no such port (COM1 to COM255)"},
                    RefusedRow{"Port256", 256, "/dev/ttyUSB1", "no such port"},
                    RefusedRow{"PortNegative", -1, "/dev/ttyUSB1", "no such port"},
                    RefusedRow{"CommentSign", 1, "/dev/a#b", "cannot hold \"#\""},
                    RefusedRow{"LineBreak", 2, "/dev/a\nCOM1 = /dev/evil", "line breaks"},
                    RefusedRow{"LeadingBlank", 2, " /dev/ttyUSB1", "blanks at its ends"},
                    RefusedRow{"TrailingBlank", 2, "/dev/ttyUSB1\t", "blanks at its ends"},
                    RefusedRow{"PathOf4096Characters", 2, kLongPath.c_str(),
                               "the path is too long (at most 4095 characters)"}),
    [](const testing::TestParamInfo<RefusedRow> &row) { return std::string(row.param.name); });

TEST_F(MappingTest, AFolderThatCannotBeWrittenLeavesTheMappingUnsavedWithTheReason)
{
    // A file where the folder quarn should be: no writing, whoever runs this.
    LinkFolders::write(folders.userFile().parent_path(), "in the way\n");
    // Making the quarn folder fails because its parent is a plain file.
    EXPECT_EQ(SETPORTDEVICE(2, "/dev/ttyUSB1"), 0);
    EXPECT_THAT(LASTERROR(), HasSubstr("cannot save the mapping of COM2 in " +
                                       folders.userFile().string() + ": Not a directory"));
    // With the user's file unreachable and no system line, PORTDEVICE falls back to the default,
    // source 4.
    EXPECT_EQ(portDevice(2).first, 4);
}

TEST(PortDevice, RefusesBadPortsAndBuffersThatAreTooSmall)
{
    LinkFolders folders;
    setenv("QUARN_COM9", "/dev/ttyUSB7", 1);
    char buffer[32];
    // Each bad port returns 0 and leaves the buffer untouched.
    for (const int16_t port : std::initializer_list<int16_t>{0, -1, 256, INT16_MAX}) {
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(PORTDEVICE(port, buffer, sizeof buffer), 0) << port;
        EXPECT_EQ(buffer[0], 'x');
    }
    EXPECT_EQ(PORTDEVICE(9, nullptr, 32), 0);
    // "/dev/ttyUSB7" is 12 characters and needs 13 bytes with its NUL, so each size here, even 12,
    // is refused without a partial write.
    for (const int16_t size : std::initializer_list<int16_t>{-1, 0, 1, 12}) {
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(PORTDEVICE(9, buffer, size), 0) << size;
        EXPECT_EQ(buffer[0], 'x');
    }
    EXPECT_EQ(PORTDEVICE(9, buffer, 13), 1); // "/dev/ttyUSB7" and its NUL
    EXPECT_STREQ(buffer, "/dev/ttyUSB7");
    // Unset so the mapping of port 9 does not reach later tests.
    unsetenv("QUARN_COM9");
}

} // namespace
