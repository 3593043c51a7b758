// What can be found at a mapping file's path, and what the library makes of
// it: a plain file is read; a FIFO, a link to /dev/zero, a folder or a socket
// get one line and are passed over without holding anything up; a huge file
// of bad lines gets a few lines, not one for each. SETPORTDEVICE refuses to
// write over what it cannot read whole, and two programs mapping ports at
// once both keep their mapping.
#include "port_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

namespace {

using testing::HasSubstr;

constexpr const char *kCom2 = "COM2:9600,N,8,1";
constexpr const char *kMalformed =
    ": malformed line skipped (expected e.g. \"COM2 = /dev/ttyUSB0\")";

enum class Kind { Plain, SomeBadLines, Fifo, LinkToDevZero, Folder, Socket, HugeOfBadLines };

struct KindRow
{
    const char *name;
    Kind kind;
    // What OPENCOM prints about the user's file, a line each, "{file}" for its path.
    std::vector<std::string> lines;
    bool userFileCounts;      // else the system's file maps COM2
    const char *writeRefusal; // nullptr: SETPORTDEVICE writes the file
};

void PrintTo(const KindRow &row, std::ostream *out)
{
    *out << row.name;
}

class MappingFileKind : public PortTest, public testing::WithParamInterface<KindRow>
{
  protected:
    void TearDown() override
    {
        PortTest::TearDown();
        alarm(0);
    }

    // Puts the row's kind of thing at the user's mapping file's path.
    void prepare(Kind kind)
    {
        const std::filesystem::path file = folders.userFile();
        std::filesystem::create_directories(file.parent_path());
        const std::string mapping = "COM2 = " + userPeer.slavePath() + "\n";
        switch (kind) {
        case Kind::Plain:
            LinkFolders::write(file, "# mine\n" + mapping);
            break;
        case Kind::SomeBadLines: {
            std::string text;
            for (int i = 0; i < 7; ++i)
                text += "bad line\n";
            LinkFolders::write(file, text + mapping);
            break;
        }
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
            break;
        case Kind::LinkToDevZero:
            std::filesystem::create_symlink("/dev/zero", file);
            break;
        case Kind::Folder:
            std::filesystem::create_directory(file);
            break;
        case Kind::Socket: {
            m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(file.string().size(), sizeof address.sun_path);
            file.string().copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            break;
        }
        case Kind::HugeOfBadLines: {
            // 10 MB of bad lines, and a mapping past the first 64 KiB that must not count.
            std::string text;
            text.reserve(10'500'000);
            while (text.size() < 10'000'000)
                text += "this is not a mapping line at all\n";
            LinkFolders::write(file, text + mapping);
            break;
        }
        }
    }

    ~MappingFileKind() override
    {
        if (m_socket >= 0)
            close(m_socket);
    }

    PtyPeer userPeer;
    PtyPeer systemPeer;

  private:
    int m_socket = -1;
};

std::string replaced(std::string text, const std::string &file)
{
    const std::string mark = "{file}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), file);
    return text;
}

TEST_P(MappingFileKind, IsReadOnlyWhenPlainAndNeverHoldsUpTheOpen)
{
    const KindRow &row = GetParam();
    // A FIFO or /dev/zero read as a file would hang or never end: this ends it.
    alarm(60);
    LinkFolders::write(folders.systemFile(), "COM2 = " + systemPeer.slavePath() + "\n");
    prepare(row.kind);
    const std::string file = folders.userFile().string();

    testing::internal::CaptureStderr();
    ASSERT_EQ(OPENCOM(kCom2), 1) << testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStderr();
    std::string expected;
    for (const std::string &line : row.lines)
        expected += "quarn: " + replaced(line, file) + "\n";
    EXPECT_EQ(printed, expected);

    char device[4096] = "";
    const int16_t source = PORTDEVICE(2, device, sizeof device);
    EXPECT_EQ(source, row.userFileCounts ? 2 : 3);
    EXPECT_EQ(device, row.userFileCounts ? userPeer.slavePath() : systemPeer.slavePath());
    ASSERT_EQ(CLOSECOM(), 1);

    // Written only where the whole file could be read.
    const int16_t saved = SETPORTDEVICE(3, "/dev/ttyUSB3");
    if (row.writeRefusal == nullptr) {
        EXPECT_EQ(saved, 1) << LASTERROR();
        EXPECT_THAT(LinkFolders::read(folders.userFile()), HasSubstr("\nCOM3 = /dev/ttyUSB3\n"));
    } else {
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(LASTERROR(),
                  "cannot save the mapping of COM3 in " + file + ": " + row.writeRefusal);
    }
}

const char kFifo[] = "it is a FIFO, not a plain file";

INSTANTIATE_TEST_SUITE_P(
    Kinds, MappingFileKind,
    testing::Values(
        KindRow{"PlainFile", Kind::Plain, {}, true, nullptr},
        KindRow{"SevenBadLines",
                Kind::SomeBadLines,
                {"{file}:1" + std::string(kMalformed), "{file}:2" + std::string(kMalformed),
                 "{file}:3" + std::string(kMalformed), "{file}:4" + std::string(kMalformed),
                 "{file}:5" + std::string(kMalformed),
                 "{file}: and 2 more malformed lines skipped"},
                true,
                nullptr},
        KindRow{
            "Fifo", Kind::Fifo, {"{file} is a FIFO, not a mapping file; ignored"}, false, kFifo},
        KindRow{"LinkToDevZero",
                Kind::LinkToDevZero,
                {"{file} is a character device, not a mapping file; ignored"},
                false,
                "it is a character device, not a plain file"},
        KindRow{"Folder",
                Kind::Folder,
                {"{file} is a folder, not a mapping file; ignored"},
                false,
                "it is a folder, not a plain file"},
        KindRow{"Socket",
                Kind::Socket,
                {"{file} is a socket, not a mapping file; ignored"},
                false,
                "it is a socket, not a plain file"},
        KindRow{"TenMegabytesOfBadLines",
                Kind::HugeOfBadLines,
                {"{file} is longer than 64 KiB; the rest is ignored",
                 "{file}:1" + std::string(kMalformed), "{file}:2" + std::string(kMalformed),
                 "{file}:3" + std::string(kMalformed), "{file}:4" + std::string(kMalformed),
                 "{file}:5" + std::string(kMalformed),
                 // 64 KiB holds 1927 whole lines of 34 characters.
                 "{file}: and 1922 more malformed lines skipped"},
                false,
                "it is longer than 64 KiB"}),
    [](const testing::TestParamInfo<KindRow> &row) { return std::string(row.param.name); });

// Two programs map their own port over and over at once. Each checks before
// every change that its last one is still there: a change lost to the other
// program's read-change-replace shows as a port mapped to an older device.
TEST_F(PortTest, TwoProgramsMappingAtOnceKeepBothMappings)
{
    constexpr int kRounds = 100;
    const auto device = [](int port, int round) {
        return "/dev/kv17-test-" + std::to_string(port) + "-" + std::to_string(round);
    };
    unsetenv("QUARN_COM2");
    unsetenv("QUARN_COM3");
    std::vector<pid_t> programs;
    for (int port : {2, 3}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int lost = 0;
            for (int round = 0; round < kRounds; ++round) {
                char mapped[256] = "";
                if (round > 0 &&
                    (PORTDEVICE(static_cast<int16_t>(port), mapped, sizeof mapped) != 2 ||
                     device(port, round - 1) != mapped))
                    ++lost;
                if (SETPORTDEVICE(static_cast<int16_t>(port), device(port, round).c_str()) != 1)
                    _exit(100);
            }
            _exit(lost > 99 ? 99 : lost);
        }
        programs.push_back(pid);
    }
    for (pid_t pid : programs) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "changes lost (100: a change was refused)";
    }
    char mapped[256] = "";
    for (int port : {2, 3}) {
        EXPECT_EQ(PORTDEVICE(static_cast<int16_t>(port), mapped, sizeof mapped), 2);
        EXPECT_EQ(mapped, device(port, kRounds - 1));
    }
}

} // namespace
