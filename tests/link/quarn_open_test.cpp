// OPENCOM and CLOSECOM against a pseudo-terminal: the line settings, the
// exclusive claim, and every way an open fails.
#include "port_fixture.h"
#include "probe_fixture.h"

#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Reads the terminal's exclusive-mode flag with TIOCGEXCL; a failing ioctl counts as not
// exclusive, so a check that expects false cannot tell "cleared" apart from "could not ask".
bool exclusiveFlag(const PtyPeer &peer)
{
    int exclusive = 0;
    return ioctl(peer.slaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// True when another open of the device could take the advisory lock now.
bool lockFree(const PtyPeer &peer)
{
    // The test's own descriptor is a separate open of the device, so a non-blocking exclusive
    // flock fails while any other open holds the advisory lock.
    if (flock(peer.slaveFd(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // Released at once, so the check itself never keeps the lock and cannot make a later check or
    // OPENCOM fail.
    flock(peer.slaveFd(), LOCK_UN);
    return true;
}

// Counts newline bytes. A message such as "quarn: x\n" counts 1, and one with an inner newline
// counts 2, which is how the tests check for a single line.
long lineCount(const std::string &text)
{
    return std::count(text.begin(), text.end(), '\n');
}

// Counts the entries of /proc/self/fd. Any descriptor the listing itself uses shows up the same
// way in every call, so two counts taken around the same work compare like for like.
size_t openDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// One row per settings text: the port it names (exported to the pty), the speed constant the line
// must then carry, and whether CSTOPB must be set.
struct LineRow
{
    const char *settings;
    unsigned port;
    speed_t speed;
    bool twoStopBits;
};

void PrintTo(const LineRow &row, std::ostream *out)
{
    *out << row.settings;
}

class LineSettings : public PortTest, public testing::WithParamInterface<LineRow>
{
};

// After a good open the line must be raw: 8 data bits, no parity, receiver on, modem lines
// ignored, no hardware or software flow control, no input translation or stripping, no output
// processing, and no canonical mode, echo or signals.
TEST_P(LineSettings, TheTerminalCarriesExactlyTheText)
{
    const LineRow &row = GetParam();
    peer.exportAs(row.port);
    ASSERT_EQ(OPENCOM(row.settings), 1);

    termios line = peer.attributes();
    EXPECT_EQ(cfgetospeed(&line), row.speed);
    EXPECT_EQ(cfgetispeed(&line), row.speed);
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(line.c_cflag & PARENB, 0u);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, row.twoStopBits);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ISTRIP | INPCK | PARMRK | ICRNL | IGNCR | INLCR), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    EXPECT_EQ(CLOSECOM(), 1);
    // Drops the mapping that exportAs made, so later tests do not see this row's port.
    unsetenv(("QUARN_COM" + std::to_string(row.port)).c_str());
}

// For example, "COM2:115200,N,8,2" must leave B115200 in both directions and CSTOPB set, and
// "COM9:300,N,8,1" B300 with CSTOPB clear.
INSTANTIATE_TEST_SUITE_P(Texts, LineSettings,
                         testing::Values(LineRow{"COM1:9600,N,8,1", 1, B9600, false},
                                         LineRow{"COM2:115200,N,8,2", 2, B115200, true},
                                         LineRow{"COM9:300,N,8,1", 9, B300, false}));

// Both claims, TIOCEXCL and flock, must hold while open and be gone after CLOSECOM; a second
// CLOSECOM with nothing open returns 0.
TEST_F(PortTest, ClaimsThePortExclusivelyUntilClosed)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    EXPECT_TRUE(exclusiveFlag(peer));
    EXPECT_FALSE(lockFree(peer));

    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_FALSE(exclusiveFlag(peer));
    EXPECT_TRUE(lockFree(peer));
    EXPECT_EQ(CLOSECOM(), 0);
}

// Opening COM2 while COM1 is open must free COM1's flock and hold COM2's. Only one port is then
// open, so the first CLOSECOM returns 1 and the second returns 0.
TEST_F(PortTest, OpeningAgainClosesTheFirstPort)
{
    PtyPeer second;
    second.exportAs(2);
    ASSERT_EQ(OPENCOM(kSettings), 1);
    ASSERT_EQ(OPENCOM("COM2:9600,N,8,1"), 1);
    EXPECT_TRUE(lockFree(peer));
    EXPECT_FALSE(lockFree(second));
    EXPECT_EQ(CLOSECOM(), 1);
    EXPECT_EQ(CLOSECOM(), 0);
    unsetenv("QUARN_COM2");
}

TEST_F(PortTest, AForkedChildClosingItsCopyLeavesTheClaimToTheParent)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    pid_t child = fork();
    // The child uses _exit so it skips atexit handlers and stdio flushing and runs none of the
    // parent's test machinery; its exit code tells whether its CLOSECOM returned 1.
    if (child == 0)
        _exit(CLOSECOM() == 1 ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The child closing its inherited copy must leave the parent's exclusive flag, its flock and
    // its reading intact.
    EXPECT_TRUE(exclusiveFlag(peer));
    EXPECT_FALSE(lockFree(peer));
    // 0x81 has the top bit set, so a line that stripped the eighth bit would fail. The wait lets
    // READBYTE find the byte already queued instead of racing it.
    peer.send({0x81});
    ASSERT_TRUE(peer.waitQueued(1));
    EXPECT_EQ(READBYTE(), 0x81);
}

// Where QUARN_COM1 points for a failed open.
enum class Device {
    Pty,
    Missing,
    RegularFile,
    Directory,
    DevNull,
    Fifo,
    Ptmx,
    PtmxLink,
    ControllingTerminal,
    // EmptyVariable and Unset both use COM255, whose default device is expected not to exist.
    EmptyVariable,
    Unset
};

// reason and hint are substrings the one-line message must contain; the settings text is optional
// so that a row can pass a NULL pointer.
struct FailedRow
{
    const char *name;
    std::optional<std::string> settings; // nullopt: a NULL text
    Device device;
    const char *reason;
    const char *hint;
};

void PrintTo(const FailedRow &row, std::ostream *out)
{
    *out << row.name;
}

class FailedOpen : public PortTest, public testing::WithParamInterface<FailedRow>
{
  protected:
    // Points the port of the row at its device; returns the path the message names.
    std::string prepare(const FailedRow &row)
    {
        std::filesystem::path path;
        switch (row.device) {
        // The pty keeps the mapping the fixture made; the message's path is not checked for these
        // rows.
        case Device::Pty:
            return peer.slavePath();
        case Device::Missing:
            path = m_scratch / "missing";
            break;
        case Device::RegularFile:
            path = m_scratch / "file";
            // The temporary stream closes at the end of the statement, so the file is written
            // before OPENCOM tries it.
            std::ofstream(path) << "not a terminal\n";
            break;
        case Device::Directory:
            path = m_scratch / "folder";
            std::filesystem::create_directory(path);
            break;
        case Device::DevNull:
            path = "/dev/null";
            break;
        case Device::Fifo:
            path = m_scratch / "fifo";
            mkfifo(path.c_str(), 0600);
            break;
        case Device::Ptmx:
            path = "/dev/ptmx";
            break;
        case Device::PtmxLink:
            path = m_scratch / "link";
            std::filesystem::create_symlink("/dev/ptmx", path);
            break;
        case Device::ControllingTerminal:
            path = "/dev/tty";
            break;
        case Device::EmptyVariable:
            // An empty variable counts as unset.
            setenv("QUARN_COM255", "", 1);
            // With no usable mapping, the message for COM255 is expected to name /dev/ttyS254.
            return "/dev/ttyS254";
        case Device::Unset:
            unsetenv("QUARN_COM255");
            return "/dev/ttyS254";
        }
        // Every case that breaks out of the switch points COM1 at its path; the pty and COM255
        // cases have already returned.
        setenv("QUARN_COM1", path.c_str(), 1);
        return path.string();
    }

  private:
    // A per-test scratch folder that holds the missing path, the file, the folder, the fifo and
    // the link.
    ScratchFolder m_scratch;
};

TEST_P(FailedOpen, OpensNothingAndSaysWhyInOneLine)
{
    const FailedRow &row = GetParam();
    // If /dev/ttyS254 exists, the COM255 rows would not fail with "No such file or directory", so
    // they are skipped.
    if ((row.device == Device::Unset || row.device == Device::EmptyVariable) &&
        std::filesystem::exists("/dev/ttyS254"))
        GTEST_SKIP() << "this machine has /dev/ttyS254";
    // A port open before a failed open must not stay open after it, and its
    // line must be as it was before either open.
    termios before = peer.attributes();
    // This first open uses the pty, before prepare moves the mapping, so the failed open that
    // follows has a real open port to close.
    ASSERT_EQ(OPENCOM(kSettings), 1);
    std::string path = prepare(row);

    testing::internal::CaptureStderr();
    // A nullopt row passes nullptr, which gives the "no settings text given" reason.
    int16_t opened = OPENCOM(row.settings ? row.settings->c_str() : nullptr);
    std::string message = testing::internal::GetCapturedStderr();

    EXPECT_EQ(opened, 0);
    EXPECT_EQ(lineCount(message), 1) << message;
    // Bounds the message even for the Overlong row's 100000 extra digits and the ControlBytes row,
    // so the text may not be echoed in full.
    EXPECT_LT(message.size(), 400u) << message;
    EXPECT_THAT(message, StartsWith("quarn: "));
    EXPECT_THAT(message, HasSubstr(row.reason));
    EXPECT_THAT(message, HasSubstr(row.hint));
    if (row.device != Device::Pty) {
        EXPECT_THAT(message, HasSubstr(" on " + path + ":"));
    }
    // LASTERROR must equal the message without its 7-byte "quarn: " prefix and its trailing
    // newline. For "quarn: x\n", size 9, substr(7, 1) gives "x".
    EXPECT_EQ(LASTERROR(), message.substr(7, message.size() - 8));
    // After a failed open every call behaves as if no port were open: no link, no byte to read, no
    // byte sent and nothing to close.
    EXPECT_EQ(LINKSTATE(), 0);
    EXPECT_EQ(READBYTE(), -1);
    EXPECT_EQ(SENDBYTE(0x20), 0);
    EXPECT_EQ(CLOSECOM(), 0);
    EXPECT_TRUE(lockFree(peer));
    EXPECT_FALSE(exclusiveFlag(peer));
    // No lock file may stay behind, neither the first port's nor one for the failed path.
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), testing::IsEmpty());
    // The first open's line changes must be undone, not just its descriptor closed.
    EXPECT_TRUE(sameLine(peer.attributes(), before));
}

const char kMalformed[] = "malformed settings text";
const char kExpected[] = "(expected e.g. \"COM1:9600,N,8,1\")";
const char kNotATerminal[] = "not a terminal";
const char kCheckVariable[] = "check QUARN_COM1";
const char kNotSerial[] = "not a serial line";
const char kMapCom255[] = "(no such device: map COM255 to the port's device in /";

// Every malformed row runs on the pty and expects the same reason and example hint.
FailedRow malformed(const char *name, std::string text)
{
    return {name, std::move(text), Device::Pty, kMalformed, kExpected};
}

// The overflow rows catch wrapping parsers. 18446744073709551617 is 2^64 + 1 and would wrap to
// port 1, and 4294976896 is 2^32 + 9600 and would wrap to 9600, so both must be refused rather
// than read as valid.
INSTANTIATE_TEST_SUITE_P(
    MalformedTexts, FailedOpen,
    testing::Values(
        FailedRow{"Null", std::nullopt, Device::Pty, "no settings text given", kExpected},
        malformed("Empty", ""), malformed("PortOnly", "COM1"), malformed("NoFields", "COM1:"),
        malformed("BaudOnly", "COM1:9600"), malformed("ThreeFields", "COM1:9600,N,8"),
        malformed("EmptyField", "COM1:9600,N,8,"), malformed("ExtraField", "COM1:9600,N,8,1,1"),
        malformed("LeadingBlank", " COM1:9600,N,8,1"),
        malformed("TrailingBlank", "COM1:9600,N,8,1 "),
        malformed("BlankAfterColon", "COM1: 9600,N,8,1"),
        malformed("BlankAfterComma", "COM1:9600, N,8,1"),
        malformed("TrailingNewline", "COM1:9600,N,8,1\n"),
        malformed("LowerCasePort", "com1:9600,N,8,1"),
        malformed("LowerCaseParity", "COM1:9600,n,8,1"),
        malformed("OtherParity", "COM1:9600,M,8,1"), malformed("OtherPort", "LPT1:9600,N,8,1"),
        malformed("NoPortNumber", "COM:9600,N,8,1"), malformed("Port0", "COM0:9600,N,8,1"),
        malformed("Port256", "COM256:9600,N,8,1"), malformed("PortLeadingZero", "COM01:9600,N,8,1"),
        malformed("PortSign", "COM+1:9600,N,8,1"), malformed("PortNegative", "COM-1:9600,N,8,1"),
        malformed("PortOverflow", "COM18446744073709551617:9600,N,8,1"),
        malformed("BaudLeadingZero", "COM1:09600,N,8,1"), malformed("BaudSign", "COM1:+9600,N,8,1"),
        malformed("BaudNotStandard", "COM1:9601,N,8,1"),
        malformed("BaudOverflow", "COM1:4294976896,N,8,1"),
        malformed("BaudNotANumber", "COM1:fast,N,8,1"), malformed("DataBits4", "COM1:9600,N,4,1"),
        malformed("DataBits9", "COM1:9600,N,9,1"), malformed("StopBits0", "COM1:9600,N,8,0"),
        malformed("StopBits3", "COM1:9600,N,8,3"), malformed("Semicolons", "COM1:9600;N;8;1"),
        malformed("NoColon", "COM19600,N,8,1"),
        malformed("ControlBytes", "COM1:9600,N,8,1\r\x1b[2J\xff"),
        malformed("Overlong", "COM1:9600,N,8,1" + std::string(100000, '1'))),
    [](const testing::TestParamInfo<FailedRow> &row) { return std::string(row.param.name); });

// Device problems with an explicit mapping hint at QUARN_COM1, while the unmapped COM255 rows hint
// at mapping the port instead.
INSTANTIATE_TEST_SUITE_P(
    BadDevices, FailedOpen,
    testing::Values(
        FailedRow{"MissingPath", kSettings, Device::Missing, "No such file or directory",
                  kCheckVariable},
        FailedRow{"EmptyVariableCountsAsUnset", "COM255:9600,N,8,1", Device::EmptyVariable,
                  "No such file or directory", kMapCom255},
        FailedRow{"RegularFile", kSettings, Device::RegularFile, kNotATerminal, kCheckVariable},
        FailedRow{"Directory", kSettings, Device::Directory, "Is a directory", kCheckVariable},
        FailedRow{"DevNull", kSettings, Device::DevNull, kNotATerminal, kCheckVariable},
        FailedRow{"Fifo", kSettings, Device::Fifo, kNotATerminal, kCheckVariable},
        FailedRow{"NoMappingNoDevice", "COM255:9600,N,8,1", Device::Unset,
                  "No such file or directory", kMapCom255},
        FailedRow{"Ptmx", kSettings, Device::Ptmx, kNotSerial,
                  "(it makes a new pseudo-terminal: check QUARN_COM1)"},
        FailedRow{"LinkToPtmx", kSettings, Device::PtmxLink, kNotSerial,
                  "(it makes a new pseudo-terminal: check QUARN_COM1)"},
        FailedRow{"ControllingTerminal", kSettings, Device::ControllingTerminal, kNotSerial,
                  "(it is the terminal that started the program: check QUARN_COM1)"},
        // A pseudo-terminal keeps 8 data bits without parity whatever it is told.
        FailedRow{"FrameRefused", "COM1:115200,E,7,2", Device::Pty,
                  "refused the line settings 115200,E,7,2", "COM1"}),
    [](const testing::TestParamInfo<FailedRow> &row) { return std::string(row.param.name); });

// Each of the 500 cycles has two good opens and two failed ones: COM2 fails on a regular file, and
// the E,7,1 frame is refused by the pty. A descriptor left by any path would raise the count. The
// loop stops at the first failure, and stderr is captured to hold the 1000 failure lines.
TEST_F(PortTest, ManyOpensAndClosesLeakNoDescriptor)
{
    ScratchFolder scratch;
    std::filesystem::path file = scratch / "file";
    std::ofstream(file) << "not a terminal\n";
    setenv("QUARN_COM2", file.c_str(), 1);

    size_t before = openDescriptors();
    testing::internal::CaptureStderr();
    for (int cycle = 0; cycle < 500 && !HasFailure(); ++cycle) {
        EXPECT_EQ(OPENCOM(kSettings), 1);
        EXPECT_EQ(OPENCOM("COM2:9600,N,8,1"), 0);
        EXPECT_EQ(OPENCOM("COM1:9600,E,7,1"), 0);
        EXPECT_EQ(OPENCOM(kSettings), 1);
        EXPECT_EQ(CLOSECOM(), 1);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(openDescriptors(), before);
    unsetenv("QUARN_COM2");
}

TEST_F(ProbeTest, PermissionDeniedNamesTheCause)
{
    // Only root can chmod the pty so that the probe's user may not open it.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device that the probe's user may not open";
    struct stat device
    {
    };
    ASSERT_EQ(stat(peer.slavePath().c_str(), &device), 0);
    // The device's owning group, which the 0660 case expects the hint to name.
    const group *owners = getgrgid(device.st_gid);
    ASSERT_NE(owners, nullptr);
    std::string groupHint = "membership of the group \"" + std::string(owners->gr_name) + "\"";

    // At 0600 no group membership would help, so no membership hint may appear. At 0660 the group
    // has access, so the hint must name it.
    for (mode_t mode : {0600, 0660}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(peer.slavePath().c_str(), mode), 0);
        std::string message;
        std::string reason;
        // "0\n" is the probe's printed OPENCOM result; reason receives the LASTERROR line it
        // printed after that.
        EXPECT_EQ(probe(unprivileged(), &message, &reason), "0\n");
        EXPECT_EQ(lineCount(message), 1) << message;
        EXPECT_EQ("quarn: " + reason, message);
        EXPECT_THAT(message, StartsWith("quarn: cannot open COM1 on " + peer.slavePath() +
                                        ": Permission denied (the user needs read and write"
                                        " access to the device"));
        if (mode == 0660) {
            EXPECT_THAT(message, HasSubstr(groupHint));
        } else {
            EXPECT_THAT(message, Not(HasSubstr("membership")));
        }
    }
}

// Another process's open must be refused while this one holds the port, and must succeed once
// CLOSECOM has released it.
TEST_F(ProbeTest, ASecondProgramIsRefusedWhileThisOneHoldsThePort)
{
    ASSERT_EQ(OPENCOM(kSettings), 1);
    std::string message;
    std::string reason;
    EXPECT_EQ(probe(unprivileged(), &message, &reason), "0\n");
    EXPECT_EQ(lineCount(message), 1) << message;
    EXPECT_EQ("quarn: " + reason, message);
    EXPECT_THAT(message, HasSubstr("COM1 on " + peer.slavePath() +
                                   ": Device or resource busy (another program holds the port)"));

    ASSERT_EQ(CLOSECOM(), 1);
    EXPECT_EQ(probe(unprivileged()), "1\n");
}

// nobody is kept out by TIOCEXCL, root only by the lock: both must hold.
// (Run unprivileged, the tests' own user stands in for both.)
TEST_F(ProbeTest, AnUnprivilegedHolderKeepsOutEveryoneElse)
{
    // With --hold, the probe keeps the port until its standard input closes. Reading "1" first
    // makes sure it holds the port before anything else tries.
    ProbeProcess holder(unprivileged(), {kSettings, "--hold"});
    ASSERT_EQ(holder.readLine(), "1") << holder.standardError();
    EXPECT_TRUE(exclusiveFlag(peer));

    std::string message;
    EXPECT_EQ(probe(unprivileged(), &message), "0\n");
    EXPECT_THAT(message, HasSubstr("another program holds the port"));
    EXPECT_EQ(probe(ProbeProcess::User::Current, &message), "0\n");
    EXPECT_THAT(message, HasSubstr("another program holds the port"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("another program holds the port"));
    EXPECT_THAT(LASTERROR(), HasSubstr("another program holds the port"));
    EXPECT_EQ(LINKSTATE(), 0);

    EXPECT_EQ(holder.finish(), 0);
    // One line is OPENCOM's result and the other is CLOSECOM's, printed once finish lets the
    // holder go.
    EXPECT_EQ(holder.standardOutput(), "1\n1\n");
    EXPECT_EQ(probe(unprivileged()), "1\n");
}

// The lock folder is the machine's business: where the user may not write
// it, the port is opened without a lock file and still held by flock and
// TIOCEXCL.
TEST_F(ProbeTest, WithoutAWritableLockFolderThePortIsStillHeld)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a lock folder that the probe's user may not write";
    // Only the owner, root here, may write the folder, so the probe's user cannot create a lock
    // file.
    ASSERT_EQ(chmod(folders.lockFolder().c_str(), 0755), 0);
    ProbeProcess holder(unprivileged(), {kSettings, "--hold"});
    ASSERT_EQ(holder.readLine(), "1") << holder.standardError();
    // Opening without a lock file must print nothing, not even a warning.
    EXPECT_EQ(holder.standardError(), "");
    EXPECT_THAT(LinkFolders::names(folders.lockFolder()), testing::IsEmpty());

    std::string message;
    EXPECT_EQ(probe(unprivileged(), &message), "0\n");
    EXPECT_THAT(message, HasSubstr("(another program holds the port)"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(kSettings), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("(another program holds the port)"));
    EXPECT_EQ(holder.finish(), 0);
}

// A folder where the user may not put a lock file still shows whose the port is.
TEST_F(ProbeTest, WithoutAWritableLockFolderALiveLockFileStillKeepsOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a lock folder that the probe's user may not write";
    // "%10ld\n" writes a right-aligned ten-character PID and a newline, 11 bytes plus the
    // terminator, which fits the 16-byte buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    // Written before the chmod, while the folder is still writable, and naming this live test
    // process as the holder.
    LinkFolders::write(peerLock(), text);
    ASSERT_EQ(chmod(folders.lockFolder().c_str(), 0755), 0);

    std::string message;
    EXPECT_EQ(probe(unprivileged(), &message), "0\n");
    // The refusal must name the holder's program and PID and the lock file, read even though the
    // folder is not writable.
    EXPECT_THAT(message, HasSubstr("(another program holds the port): link_quarn_tes"));
    EXPECT_THAT(message, HasSubstr(", PID " + std::to_string(getpid()) + ", holds the lock file " +
                                   peerLock().string()));
}

} // namespace
