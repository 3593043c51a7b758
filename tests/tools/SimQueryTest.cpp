// The module's side of the queries: replies per input pattern, bytes that are
// no query, silence, late replies and a program that reconnects.
#include "SimProcess.h"
#include "SlavePort.h"

#include <gtest/gtest.h>

#include <termios.h>

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kAllQueries{0x20, 0x21, 0x22, 0x23};

struct QueryCase
{
    const char *name;
    std::vector<std::string> options;
    Bytes replies; // to 0x20, 0x21, 0x22, 0x23
};

void PrintTo(const QueryCase &row, std::ostream *out)
{
    *out << row.name;
}

class QueryReplies : public ::testing::TestWithParam<QueryCase>
{
};

TEST_P(QueryReplies, EachQueryGetsItsGroupAsBits)
{
    SimProcess sim(GetParam().options);
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    // All four at once: the replies come in the order of the queries.
    port.write(kAllQueries);
    EXPECT_EQ(port.readBytes(4), GetParam().replies);

    // One at a time, backwards.
    for (int group = 3; group >= 0; --group) {
        port.write({static_cast<uint8_t>(0x20 + group)});
        EXPECT_EQ(port.readByte(), GetParam().replies[static_cast<size_t>(group)]) << group;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, QueryReplies,
    ::testing::Values(
        QueryCase{"AllOff", {}, {0x00, 0x00, 0x00, 0x00}},
        QueryCase{"AllOn", {"--pattern", std::string(30, '1')}, {0xFF, 0xFF, 0xFF, 0x3F}},
        QueryCase{"AllOnWithJunkBits",
                  {"--pattern", "0x3FFFFFFF", "--junk-bits"},
                  {0xFF, 0xFF, 0xFF, 0xFF}},
        QueryCase{"JunkBitsOnly", {"--junk-bits"}, {0x00, 0x00, 0x00, 0xC0}},
        QueryCase{"Input9Only", {"--pattern", "0x100"}, {0x00, 0x01, 0x00, 0x00}},
        QueryCase{"Input30Only", {"--pattern", "0x20000000"}, {0x00, 0x00, 0x00, 0x20}},
        QueryCase{"FirstAndLastOfEachGroup",
                  {"--pattern", "10000001_10000001_10000001_100001"},
                  {0x81, 0x81, 0x81, 0x21}},
        QueryCase{
            "InputNumberIsBitPlusOne", {"--pattern", "0x04030201"}, {0x01, 0x02, 0x03, 0x04}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(SimQueries, BytesThatAreNoQueryAreIgnored)
{
    SimProcess sim({"--pattern", "0x3FFFFFFF"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    // Neighbours of the query range, state reports and 0x00 / 0xFF; then one query.
    port.write({0x1F, 0x24, 0x00, 0xFF, 0x85, 0x41, 0x0D, 0x20});
    EXPECT_EQ(port.readByte(), 0xFF);
    EXPECT_TRUE(bytesBeforeFence(sim, port).empty());

    sim.command("stats");
    const auto stats = sim.readLine();
    ASSERT_TRUE(stats);
    EXPECT_NE(stats->find("received=8 queries=1 ignored=7"), std::string::npos) << *stats;
}

TEST(SimQueries, UnconfiguredSlaveIsRaw9600With8N1)
{
    SimProcess sim({"--pattern", "0x1"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path, SlavePort::Setup::AsFound);

    termios settings{};
    ASSERT_EQ(tcgetattr(port.fd(), &settings), 0);
    EXPECT_EQ(cfgetispeed(&settings), B9600);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    // Line ends, flow control and signal characters pass as they are, both ways.
    const Bytes awkward{0x0A, 0x0D, 0x11, 0x13, 0x03, 0x1A, 0x04, 0x7F, 0xFF};
    sim.command("send 0a 0d 11 13 03 1a 04 7f ff");
    EXPECT_EQ(port.readBytes(awkward.size()), awkward);
    port.write({0x0A, 0x0D, 0x20});
    EXPECT_EQ(port.readByte(), 0x01);
    sim.command("stats");
    const auto stats = sim.readLine();
    ASSERT_TRUE(stats);
    EXPECT_NE(stats->find("received=3 queries=1 ignored=2"), std::string::npos) << *stats;
}

TEST(SimQueries, SilentModuleNeverAnswers)
{
    SimProcess sim({"--silent", "--pattern", "0x3FFFFFFF"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    port.write(kAllQueries);
    EXPECT_EQ(port.readByte(300ms), std::nullopt);
    // It is alive and heard the queries; it only does not answer them.
    sim.command("send 5a");
    EXPECT_EQ(port.readByte(), 0x5A);
    sim.command("stats");
    const auto stats = sim.readLine();
    ASSERT_TRUE(stats);
    EXPECT_NE(stats->find("queries=4"), std::string::npos) << *stats;
    EXPECT_NE(stats->find("replies=0"), std::string::npos) << *stats;
}

TEST(SimQueries, IgnoredQueriesGoUnansweredAndTheOthersAreAnswered)
{
    SimProcess sim({"--ignore-query", "0x21", "--ignore-query", "0x23", "--pattern", "0x3FFFFFFF"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    port.write(kAllQueries);
    EXPECT_EQ(port.readBytes(2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(port.readByte(300ms), std::nullopt);
}

TEST(SimQueries, DelayedRepliesComeLateAndInOrder)
{
    constexpr auto kDelay = 300ms;
    SimProcess sim({"--reply-delay", "300", "--pattern", "0x04030201"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    const auto asked = std::chrono::steady_clock::now();
    port.write({0x20, 0x07});
    // More queries and a stray byte while the first reply is still held.
    port.write({0x21, 0x85, 0x22, 0x23});
    const std::optional<uint8_t> first = port.readByte();
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(first, 0x01);
    EXPECT_GE(answered - asked, kDelay);
    EXPECT_EQ(port.readBytes(3), (Bytes{0x02, 0x03, 0x04}));
}

TEST(SimQueries, NoReplyComesSoonerThanOnAWire)
{
    SimProcess sim({"--pattern", "0x1"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    // The query's byte and the reply's take about a millisecond each at 9600 baud.
    const auto asked = std::chrono::steady_clock::now();
    port.write({0x20});
    EXPECT_EQ(port.readByte(), 0x01);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2ms);
}

// An input that changes as its query comes: the report first, then the reply
// that already holds the change; only the first such query, per --race or
// race command.
TEST(SimQueries, RacedQueryGetsTheReportThenTheReply)
{
    SimProcess sim({"--race", "0x20:5", "--race", "0x23:30"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    port.write({0x20});
    EXPECT_EQ(port.readBytes(2), (Bytes{0x85, 0x10}));
    port.write({0x20});
    EXPECT_EQ(port.readByte(), 0x10);
    port.write({0x23});
    EXPECT_EQ(port.readBytes(2), (Bytes{0x9E, 0x20}));

    sim.command("race 0x21 9");
    sim.command("race 0x21 9");
    sim.command("state"); // the commands are taken in order: armed once this answers
    ASSERT_TRUE(sim.readLine());
    port.write({0x21});
    EXPECT_EQ(port.readBytes(2), (Bytes{0x81 + 8, 0x01}));
    port.write({0x21});
    EXPECT_EQ(port.readBytes(2), (Bytes{0x41 + 8, 0x00}));
    port.write({0x21});
    EXPECT_EQ(port.readByte(), 0x00);
    EXPECT_TRUE(bytesBeforeFence(sim, port).empty());
}

TEST(SimQueries, ProgramCanCloseAndReopenThePort)
{
    SimProcess sim({"--pattern", "0x3FFFFFFF"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);

    for (int round = 0; round < 5; ++round) {
        SlavePort port(*path);
        port.write({0x23});
        EXPECT_EQ(port.readByte(), 0x3F) << "round " << round;
        sim.command("toggle 1");
        EXPECT_EQ(port.readByte(), round % 2 == 0 ? 0x41 : 0x81) << "round " << round;
    }
}

} // namespace
