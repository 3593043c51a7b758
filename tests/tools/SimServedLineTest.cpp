// The module served on a line that exists already: a Unix socket the
// simulator connects to (--connect, as to a virtual machine's serial port)
// and a terminal device (--device). The test holds the far end of each.
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// Collects up to count bytes, polling in 50 ms slices until kPatience has passed since the call.
// It reads only what is still missing, so bytes beyond count stay on the line for the next call. A
// read that returns zero or fails ends the loop at once, so a peer that closed gives back the
// bytes so far instead of waiting out the deadline.
Bytes readFrom(int fd, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    Bytes bytes;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        uint8_t buffer[64];
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// A short or failed write fails the test. ASSERT_EQ in a void helper returns only from the helper,
// so the calling test goes on.
void writeTo(int fd, const Bytes &bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The far end of a served line: where it is, and the descriptor the test
// talks on once the simulator has it.
struct FarEnd
{
    std::string path;
    // Gives the descriptor to talk on, or -1 when the simulator never takes the line. listenOn or
    // openTerminal sets it, and it must be called only after the simulator has been started.
    std::function<int()> accept;
    int fd = -1;
    // Every descriptor opened for this end, closed together by the destructor. fd is one of these
    // and is not closed on its own.
    std::vector<int> owned;
    ~FarEnd()
    {
        for (int each : owned)
            ::close(each);
    }
};

class TempFolder
{
  public:
    // mkdtemp replaces the XXXXXX in place, so each TempFolder gets its own folder. The destructor
    // removes it with everything the simulator wrote there, such as its log.
    TempFolder()
    {
        char pattern[] = "/tmp/kv17-sim-served.XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::string &path() const { return m_path; }

  private:
    std::string m_path;
};

// Sets the end up as a listening Unix stream socket at path. The accept lambda captures end by
// reference, so end must outlive every call to it.
void listenOn(FarEnd &end, const std::string &path)
{
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is value-initialised and at most size minus one bytes are copied, so the path
    // stays terminated; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A backlog of one, since the simulator is the only peer expected.
    ASSERT_EQ(::listen(server, 1), 0);
    end.owned.push_back(server);
    end.path = path;
    end.accept = [server, &end] {
        pollfd entry{server, POLLIN, 0};
        // Waits up to kPatience for the simulator to connect; a timeout gives -1, which the test
        // reports as the line not taken.
        if (poll(&entry, 1, static_cast<int>(kPatience.count())) != 1)
            return -1;
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        // The accepted socket joins owned, so the FarEnd's destructor closes it.
        end.owned.push_back(client);
        return client;
    };
}

// The simulator gets the slave's path, and the test keeps the master. The master is already the
// descriptor to talk on, so accept returns it at once without waiting.
void openTerminal(FarEnd &end)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The slave cannot be opened until grantpt and unlockpt have both succeeded.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    end.owned.push_back(master);
    end.path = ptsname(master);
    end.accept = [master] { return master; };
}

struct ServedCase
{
    // Becomes the suffix of the instantiated test's name.
    const char *name;
    const char *option;
};

class ServedLine : public ::testing::TestWithParam<ServedCase>
{
};

TEST_P(ServedLine, AnswersQueriesAndSendsReportsOnTheGivenLine)
{
    TempFolder folder;
    FarEnd end;
    const std::string option = GetParam().option;
    // Any option other than --connect is served on a pseudo-terminal.
    if (option == "--connect")
        listenOn(end, folder.path() + "/line.sock");
    else
        openTerminal(end);
    // An empty path means a setup helper stopped at a failed assertion.
    ASSERT_FALSE(end.path.empty());

    // The far end is set up before the simulator starts, because --connect needs a listener that
    // already exists.
    SimProcess sim(
        {option, end.path, "--pattern", "0x04030201", "--log", folder.path() + "/sim.log"});
    end.fd = end.accept();
    ASSERT_GE(end.fd, 0) << "the simulator did not take the line";
    EXPECT_EQ(sim.devicePath(), end.path);

    writeTo(end.fd, {0x20, 0x21, 0x22, 0x23});
    // Queries 0x20 to 0x23 are answered with the pattern's bytes, lowest byte first: 0x04030201
    // gives 01 02 03 04.
    EXPECT_EQ(readFrom(end.fd, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    // Connected from the start: a report is sent, not dropped for want of a peer.
    sim.command("on 30");
    EXPECT_EQ(readFrom(end.fd, 1), Bytes{0x9E});
    sim.command("quit");
    // After quit the simulator must exit with status zero.
    EXPECT_EQ(sim.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ServedLine,
                         ::testing::Values(ServedCase{"Socket", "--connect"},
                                           ServedCase{"Terminal", "--device"}),
                         [](const auto &row) { return std::string(row.param.name); });

// Each row starts the simulator with options it must refuse. It has to print the row's message
// among its errors and exit with a non-zero status. The second row passes a folder as --device.
TEST(SimServedLine, RefusesWhatCannotBeServed)
{
    TempFolder folder;
    struct Row
    {
        std::vector<std::string> options;
        const char *message;
    } rows[] = {
        {{"--connect", folder.path() + "/nobody-listens.sock"}, "--connect: cannot connect"},
        {{"--device", folder.path()}, "--device: "},
        {{"--device", "/dev/null"}, "is no terminal"},
        {{"--connect", "/tmp/x.sock", "--device", "/dev/null"}, "exclude each other"},
        {{"--device", "/dev/null", "--link", folder.path() + "/l"}, "exclude each other"},
    };
    for (const Row &row : rows) {
        SimProcess sim(row.options);
        EXPECT_NE(sim.readAllErrors().find(row.message), std::string::npos)
            << row.options[0] << " " << row.options[1];
        EXPECT_NE(sim.waitExit(), 0);
    }
}

} // namespace
