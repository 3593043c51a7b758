// The simulator as a process: command line, --help, --link, --log, and how
// it ends.
#include "SimProcess.h"
#include "SlavePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in the buffer it is given, so pattern ends up holding the created
// path. If it fails, m_path stays empty. The destructor removes the whole tree and ignores any
// errors.
class TemporaryDirectory
{
  public:
    TemporaryDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "kv17-sim-test.XXXXXX").string();
        m_path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    fs::path operator/(const char *name) const { return fs::path(m_path) / name; }

  private:
    std::string m_path;
};

// The event of a log line "SECONDS EVENT", SECONDS with six decimals; nothing
// when the line has another form.
std::optional<std::string> logEvent(const std::string &line)
{
    // For "12.345678 rx 0x20", point is 2 and space is 9 (point + 7), both digit runs are
    // non-empty, and the result is "rx 0x20". "12.5 rx" fails the space check.
    const size_t point = line.find('.');
    const size_t space = line.find(' ');
    const auto digits = [&](size_t from, size_t to) {
        return to > from && std::all_of(line.begin() + static_cast<long>(from),
                                        line.begin() + static_cast<long>(to), ::isdigit);
    };
    if (point == std::string::npos || space != point + 7 || !digits(0, point) ||
        !digits(point + 1, space))
        return std::nullopt;
    return line.substr(space + 1);
}

std::string readFile(const fs::path &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

enum class Ending { Quit, EndOfInput, Sigterm, Sigint, Sighup };

class SimEnding : public ::testing::TestWithParam<Ending>
{
};

// Each way of ending must give exit status 0 and take the link away with it.
TEST_P(SimEnding, EndsCleanlyAndRemovesItsLink)
{
    TemporaryDirectory directory;
    const fs::path link = directory / "com1";
    SimProcess sim({"--link", link.string()});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), *path);

    switch (GetParam()) {
    case Ending::Quit:
        sim.command("quit");
        break;
    case Ending::EndOfInput:
        sim.closeInput();
        break;
    case Ending::Sigterm:
        sim.signal(SIGTERM);
        break;
    case Ending::Sigint:
        sim.signal(SIGINT);
        break;
    case Ending::Sighup:
        sim.signal(SIGHUP);
        break;
    }
    EXPECT_EQ(sim.waitExit(), 0);
    // symlink_status looks at the link itself, so a link left pointing at a device that is gone
    // still counts as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// kNames is indexed by the enum's value, so it must keep the order of Ending.
std::string endingName(const ::testing::TestParamInfo<Ending> &info)
{
    static const char *const kNames[] = {"Quit", "EndOfInput", "Sigterm", "Sigint", "Sighup"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, SimEnding,
                         ::testing::Values(Ending::Quit, Ending::EndOfInput, Ending::Sigterm,
                                           Ending::Sigint, Ending::Sighup),
                         endingName);

TEST(SimLifecycle, QuitSendsWhatIsStillQueuedFirst)
{
    SimProcess sim({});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    // Forty bytes take about 42 ms on the line; quit comes right behind them.
    std::string command = "send";
    std::vector<uint8_t> expected;
    for (int i = 0; i < 40; ++i) {
        char byte[8];
        // Writes " 10" up to " 37" (0x10 + 39), one byte each.
        std::snprintf(byte, sizeof byte, " %02x", 0x10 + i);
        command += byte;
        expected.push_back(static_cast<uint8_t>(0x10 + i));
    }
    // The newline puts quit into the same write as the send, so quit arrives while those bytes are
    // still going out. All 40 must still come before exit status 0.
    sim.command(command + "\nquit");
    EXPECT_EQ(port.readBytes(expected.size()), expected);
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(SimLifecycle, NoStdinRunsOnAfterEndOfInput)
{
    // With --no-stdin, end of input must not end the process: it still answers 0x20 with 0x01,
    // waitExit(0ms) only checks that it is still running, and SIGTERM ends it.
    SimProcess sim({"--no-stdin", "--pattern", "0x1"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    sim.closeInput();

    SlavePort port(*path);
    port.write({0x20});
    EXPECT_EQ(port.readByte(), 0x01);
    EXPECT_EQ(sim.waitExit(0ms), std::nullopt);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST(SimLifecycle, LinkReplacesAnOldSymlink)
{
    TemporaryDirectory directory;
    const fs::path link = directory / "com1";
    // A dangling link must be replaced by one to the new device, and opening through the link must
    // work.
    fs::create_symlink("/dev/pts/no-such-terminal", link);

    SimProcess sim({"--link", link.string()});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::read_symlink(link), *path);
    SlavePort port(link.string());
    EXPECT_TRUE(port.isOpen());
}

TEST(SimLifecycle, LinkLeavesOtherFilesAlone)
{
    TemporaryDirectory directory;
    const fs::path file = directory / "com1";
    std::ofstream(file) << "keep me";
    const fs::path folder = directory / "com2";
    fs::create_directory(folder);

    for (const fs::path &path : {file, folder}) {
        SimProcess sim({"--link", path.string()});
        // A regular file or a directory at the link path ends the process with status 1 before any
        // device path is printed, and both must survive unchanged.
        EXPECT_EQ(sim.waitExit(), 1) << path;
        EXPECT_NE(sim.readAllErrors().find("not a symbolic link"), std::string::npos) << path;
        EXPECT_EQ(sim.readLine(0ms), std::nullopt) << "no device path expected";
    }
    EXPECT_EQ(readFile(file), "keep me");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(SimLifecycle, BadOptionsExitWithUsageHint)
{
    const std::vector<std::vector<std::string>> badCommandLines{
        {"--bogus"},
        {"--pattern", "0101"},
        {"--pattern", "0x40000000"},
        {"--pattern"},
        {"--reply-delay", "-5"},
        {"--reply-delay", "abc"},
        {"--reply-delay", "60001"},
        {"--random", "961"},
        {"--random", "fast"},
        {"--seed", "x"},
        {"--race", "0x20"},
        {"--race", "0x24:5"},
        {"--race", "0x20:31"},
        {"--log", ""},
        {"--link"},
        {"extra"},
        {"-x"},
    };
    for (const auto &arguments : badCommandLines) {
        SimProcess sim(arguments);
        // Every bad command line exits with 2 and a hint to use --help, and prints no device path.
        // Only the first argument is named in a failure.
        EXPECT_EQ(sim.waitExit(), 2) << arguments.front();
        EXPECT_NE(sim.readAllErrors().find("kv17-sim --help"), std::string::npos)
            << arguments.front();
        EXPECT_EQ(sim.readLine(0ms), std::nullopt) << arguments.front();
    }
}

TEST(SimLifecycle, HelpNamesEveryOptionAndCommand)
{
    SimProcess sim({"--help"});
    std::string help;
    // Reads standard output to its end. Each word is then looked for anywhere in that text.
    while (const auto line = sim.readLine())
        help += *line + "\n";
    EXPECT_EQ(sim.waitExit(), 0);
    for (const char *word :
         {"--pattern",   "--junk-bits", "--reply-delay", "--silent",   "--random", "--seed",
          "--flood",     "--log",       "--link",        "--no-stdin", "on N",     "off N",
          "toggle N",    "set PATTERN", "send BYTES",    "state",      "stats",    "flood on|off",
          "random RATE", "quit",        "--race",        "race Q N"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(SimLifecycle, LogRecordsBytesAndPeerOpenAndClose)
{
    TemporaryDirectory directory;
    const fs::path log = directory / "sim.log";
    SimProcess sim({"--log", log.string(), "--pattern", "0x1"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);

    {
        SlavePort port(*path);
        port.write({0x20, 0x07});
        EXPECT_EQ(port.readByte(), 0x01);
    }
    {
        SlavePort port(*path);
        port.write({0x21});
        EXPECT_EQ(port.readByte(), 0x00);
        sim.command("on 2");
        EXPECT_EQ(port.readByte(), 0x82);
    }

    // 0x07 is no query, so it is logged as ignored. Only input 1 is on, so the query 0x21 on the
    // second connection gets 0x00, and "on 2" then sends 0x82.
    const std::vector<std::string> expected{
        "peer open", "rx 0x20", "rx 0x07 ignored", "tx 0x01", "peer closed", "peer open",
        "rx 0x21",   "tx 0x00", "cmd on 2",        "tx 0x82", "peer closed",
    };
    std::vector<std::string> events;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The log is written as things happen; wait until the last close is in.
    while (events.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        events.clear();
        std::istringstream text(readFile(log));
        for (std::string entry; std::getline(text, entry);) {
            const std::optional<std::string> event = logEvent(entry);
            // Lines that are not expected events are skipped, but every line must have the
            // "SECONDS EVENT" form.
            ASSERT_TRUE(event) << entry;
            if (std::find(expected.begin(), expected.end(), *event) != expected.end())
                events.push_back(*event);
        }
        if (events.size() < expected.size())
            sim.state(); // a round trip gives the simulator time to see the close
    }
    EXPECT_EQ(events, expected);
}

} // namespace
