// Module1, the program's binding, loading libquarn.so by name.
#include "Module1.h"
#include "link_folders.h"
#include "pty_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using testing::HasSubstr;
using testing::StartsWith;

TEST(Module1, AMissingLibraryOpensNothingAndSaysSoOnce)
{
    testing::internal::CaptureStderr();
    {
        Module1 link("libquarn-does-not-exist.so");
        EXPECT_EQ(link.OPENCOM("COM1:9600,N,8,1"), 0);
        EXPECT_EQ(link.READBYTE(), -1);
        EXPECT_EQ(link.SENDBYTE(0x20), 0);
        EXPECT_EQ(link.CLOSECOM(), 0);
        EXPECT_EQ(link.OPENCOM("COM2:9600,N,8,1"), 0);
    }
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_THAT(message, StartsWith("kv17: "));
    EXPECT_THAT(message, HasSubstr("libquarn-does-not-exist.so"));
}

// The build tree's libquarn.so is found through the program's run path alone.
TEST(Module1, TheLibraryOfTheBuildTreeOpensAPseudoTerminal)
{
    LinkFolders folders; // its lock files and mapping files, not the machine's
    PtyPeer peer;
    peer.exportAs(1);
    Module1 link;
    ASSERT_EQ(link.OPENCOM("COM1:9600,N,8,1"), 1);
    EXPECT_EQ(link.SENDBYTE(0x21), 1);
    EXPECT_EQ(peer.receive(1), std::vector<unsigned char>{0x21});
    peer.send({0x85});
    ASSERT_TRUE(peer.waitQueued(1));
    EXPECT_EQ(link.READBYTE(), 0x85);
    EXPECT_EQ(link.CLOSECOM(), 1);
    unsetenv("QUARN_COM1");
}

} // namespace
