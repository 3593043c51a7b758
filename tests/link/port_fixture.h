// PortTest: a fresh pseudo-terminal as COM1 for each test of libquarn.so,
// mapping files and a lock folder of the test's own, and no port left open
// afterwards.
#pragma once

#include "link_folders.h"
#include "pty_peer.h"
#include "quarn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

// The settings text of the tests' port.
inline constexpr const char *kSettings = "COM1:9600,N,8,1";

class PortTest : public testing::Test
{
  protected:
    void SetUp() override { peer.exportAs(1); }
    void TearDown() override
    {
        CLOSECOM();
        unsetenv("QUARN_COM1");
    }

    // The lock file of the tests' port while it is held: LCK..pts_<n>.
    std::filesystem::path peerLock() const
    {
        return folders.lockFolder() / ("LCK.." + peer.slavePath().substr(5).replace(3, 1, "_"));
    }

    LinkFolders folders;
    PtyPeer peer;
};
