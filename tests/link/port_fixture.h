// PortTest: a fresh pseudo-terminal as COM1 for each test of libquarn.so, and
// no port left open afterwards.
#pragma once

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

    PtyPeer peer;
};
