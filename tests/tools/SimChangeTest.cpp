// Input changes and the state reports they send: commands, raw bytes, bad
// commands, random changes and the flood.
#include "SimProcess.h"
#include "SlavePort.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The simulator's state text after applying reports to it, as a program would.
void applyReport(std::string &state, uint8_t report)
{
    // Reports 0x81 to 0x9E turn input (report - 0x80) on and 0x41 to 0x5E turn input (report -
    // 0x40) off, so 0x85 sets index 4 (input 5) to '1' and 0x45 sets it to '0'. Any other byte
    // fails the test and leaves the text as it was.
    if (report >= 0x81 && report <= 0x9E)
        state[report - 0x81] = '1';
    else if (report >= 0x41 && report <= 0x5E)
        state[report - 0x41] = '0';
    else
        ADD_FAILURE() << "not a state report: " << int{report};
}

// Builds the 30-character state text with inputs numbered from 1, so pattern({5}) has its only '1'
// at index 4. The numbers given must lie in 1..30.
std::string pattern(std::initializer_list<int> inputsOn)
{
    std::string text(30, '0');
    for (int input : inputsOn)
        text[static_cast<size_t>(input - 1)] = '1';
    return text;
}

// One row: the --pattern to start from, the commands sent in order, the exact report bytes
// expected in order, and the state text expected at the end.
struct ChangeCase
{
    const char *name;
    std::string start;
    std::vector<std::string> commands;
    Bytes reports;
    std::string end;
};

// gtest prints a failing row through this, so the row shows by its name.
void PrintTo(const ChangeCase &row, std::ostream *out)
{
    *out << row.name;
}

class InputChanges : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(InputChanges, EachChangeSendsItsReport)
{
    const ChangeCase &row = GetParam();
    SimProcess sim({"--pattern", row.start});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    for (const std::string &command : row.commands)
        sim.command(command);
    // An empty reports list demands that no byte at all came back for the commands, as in
    // NoChangeNoReport, where the input is already on or already off.
    EXPECT_EQ(bytesBeforeFence(sim, port), row.reports);
    EXPECT_EQ(sim.state(), row.end);
}

// In SetReportsChangesInInputOrder, hex 0x20000112 has bits 1, 4, 8 and 29 set, which are inputs
// 2, 5, 9 and 30. From inputs 1 and 9, that turns input 1 off (0x41), inputs 2, 5 and 30 on (0x82,
// 0x85, 0x9E), and leaves input 9 alone. The digit form is read left to right as inputs 1 to 30,
// so its tenth and last digits give inputs 10 and 30.
INSTANTIATE_TEST_SUITE_P(
    Commands, InputChanges,
    ::testing::Values(
        ChangeCase{"OnFive", pattern({}), {"on 5"}, {0x85}, pattern({5})},
        ChangeCase{"OffFive", pattern({5}), {"off 5"}, {0x45}, pattern({})},
        ChangeCase{"ToggleTwice", pattern({}), {"toggle 5", "toggle 5"}, {0x85, 0x45}, pattern({})},
        ChangeCase{"FirstAndLastInput",
                   pattern({}),
                   {"on 1", "on 30", "off 1"},
                   {0x81, 0x9E, 0x41},
                   pattern({30})},
        ChangeCase{"NoChangeNoReport", pattern({5}), {"on 5", "off 6"}, {}, pattern({5})},
        ChangeCase{"SetReportsChangesInInputOrder",
                   pattern({1, 9}),
                   {"set 0x20000112"},
                   {0x41, 0x82, 0x85, 0x9E},
                   pattern({2, 5, 9, 30})},
        ChangeCase{"SetAcceptsTheDigitForm",
                   pattern({}),
                   {"set 00000000_01000000_00000000_000001"},
                   {0x8A, 0x9E},
                   pattern({10, 30})}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(SimChanges, SendEmitsRawBytesAndChangesNoInput)
{
    SimProcess sim({"--pattern", pattern({3})});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    // Hex bytes with or without 0x are sent exactly as given, even ones that look like state
    // reports such as 0x85, and they change no input.
    sim.command("send 85 45 0x00 FF 0x9e");
    EXPECT_EQ(port.readBytes(5), (Bytes{0x85, 0x45, 0x00, 0xFF, 0x9E}));
    EXPECT_EQ(sim.state(), pattern({3}));
}

TEST(SimChanges, BadCommandIsReportedAndChangesNothing)
{
    const std::string start = pattern({2, 29});
    SimProcess sim({"--pattern", start});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    // The list covers input numbers outside 1..30, missing or extra arguments, bad hex, 0x40000000
    // (bit 30, which would be input 31), unknown words and a command in upper case.
    const std::vector<std::string> badCommands{
        "on 0",           "on 31",       "off",       "toggle x",      "on 5 6",      "set 0101",
        "set 0x40000000", "set",         "send",      "send 100",      "send zz",     "send 0x",
        "flood",          "flood maybe", "random -1", "random 0.0001", "random 2000", "bogus",
        "state now",      "ON 5",        "race 0x20", "race 0x1f 5",   "race 0x20 0"};
    // Each command must get its own error line quoting it exactly. The loop reads one line per
    // command, so a missing message stops the test rather than shifting onto the next command.
    for (const std::string &command : badCommands) {
        sim.command(command);
        const auto message = sim.readErrorLine();
        ASSERT_TRUE(message) << "no message for " << command;
        EXPECT_NE(message->find("bad command \"" + command + "\""), std::string::npos) << *message;
    }
    // However it ends, an endless line is no command.
    sim.command(std::string(5000, '1') + " on 5");
    // The length message replaces the bad command message, and the trailing "on 5" must not reach
    // input 5. The later state check covers that.
    const auto message = sim.readErrorLine();
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("longer than"), std::string::npos) << *message;

    EXPECT_TRUE(bytesBeforeFence(sim, port).empty());
    EXPECT_EQ(sim.state(), start);
}

TEST(SimChanges, RandomChangesAreReportedAsTheyHappen)
{
    SimProcess sim({"--seed", "11"});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);
    SlavePort port(*path);

    std::string mirror = pattern({});
    sim.command("random 200");
    for (const uint8_t report : port.readBytes(40)) {
        // Every random change flips an input, so every report is news.
        const size_t index = (report & 0x3F) - 1;
        ASSERT_LT(index, 30u) << int{report};
        EXPECT_EQ(mirror[index], report >= 0x81 ? '0' : '1') << int{report};
        applyReport(mirror, report);
    }
    // Rate 0 stops the changes. Reports still on their way are applied before the whole state is
    // compared.
    sim.command("random 0");
    for (const uint8_t report : bytesBeforeFence(sim, port))
        applyReport(mirror, report);
    EXPECT_EQ(sim.state(), mirror);
}

TEST(SimChanges, FloodIsPacedAtLineRateAndMatchesTheInputs)
{
    constexpr size_t kCount = 300;
    // At 9600 baud with 10 bits per byte (8N1), 960 bytes go per second, about 1.04 ms each.
    constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000 / 960);
    const std::string start = pattern({1, 7, 30});
    SimProcess sim({"--flood", "--seed", "5", "--pattern", start});
    const auto path = sim.devicePath();
    ASSERT_TRUE(path);

    // Nothing is sent before the port is open, so the clock can start here.
    const auto opened = std::chrono::steady_clock::now();
    SlavePort port(*path);
    const Bytes flood = port.readBytes(kCount);
    const auto elapsed = std::chrono::steady_clock::now() - opened;
    ASSERT_EQ(flood.size(), kCount);
    // The first byte may arrive at once, so 300 bytes need at least 299 byte times, about 311 ms,
    // with 1 ms of slack for timer rounding.
    EXPECT_GE(elapsed, (kCount - 1) * kByteTime - 1ms) << "faster than 9600 baud";

    std::string mirror = start;
    for (const uint8_t report : flood)
        applyReport(mirror, report);
    sim.command("flood off");
    for (const uint8_t report : bytesBeforeFence(sim, port))
        applyReport(mirror, report);
    EXPECT_EQ(sim.state(), mirror);
}

} // namespace
