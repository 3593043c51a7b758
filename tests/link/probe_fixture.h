// ProbeTest: PortTest with quarn-open-probe run as an unprivileged user, for
// the tests of what root would pass by (TIOCEXCL, permissions): as nobody
// when the tests run as root, else as the tests' own user.
#pragma once

#include "port_fixture.h"
#include "probe_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

class ProbeTest : public PortTest
{
  protected:
    void SetUp() override
    {
        PortTest::SetUp();
        std::string reason = ProbeProcess::unavailable(unprivileged());
        if (!reason.empty())
            GTEST_SKIP() << reason;
        // Without arguments the probe prints its usage and ends with status 2.
        std::string err;
        ASSERT_EQ(ProbeProcess::run(unprivileged(), {}, nullptr, &err), 2)
            << "quarn-open-probe cannot run: " << err;
        ASSERT_EQ(chmod(peer.slavePath().c_str(), 0666), 0);
    }

    static ProbeProcess::User unprivileged()
    {
        return geteuid() == 0 ? ProbeProcess::User::Nobody : ProbeProcess::User::Current;
    }

    // Runs the probe on kSettings; returns the result line of OPENCOM with its
    // newline, the line on standard error in message, and LASTERROR in reason.
    static std::string probe(ProbeProcess::User user, std::string *message = nullptr,
                             std::string *reason = nullptr)
    {
        std::string out;
        ProbeProcess::run(user, {kSettings}, &out, message);
        size_t newline = out.find('\n');
        if (reason != nullptr && newline != std::string::npos)
            *reason = out.substr(newline + 1);
        return out.substr(0, newline + 1);
    }
};
