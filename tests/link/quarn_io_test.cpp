// SENDBYTE and READBYTE against a pseudo-terminal playing the module: bytes,
// their order, the read waits, and a link that goes away.
#include "port_fixture.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReplyWait{100};

class OpenPortTest : public PortTest
{
  protected:
    void SetUp() override
    {
        PortTest::SetUp();
        ASSERT_EQ(OPENCOM(kSettings), 1);
    }
};

template <typename Call> Clock::duration timed(Call &&call)
{
    auto start = Clock::now();
    call();
    return Clock::now() - start;
}

// The fastest of several timed calls: a busy machine stretches single calls,
// but cannot make every one of them slow.
template <typename Call> Clock::duration fastestOf(int samples, Call &&call)
{
    Clock::duration fastest = Clock::duration::max();
    for (int i = 0; i < samples; ++i)
        fastest = std::min(fastest, timed(call));
    return fastest;
}

double inMilliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// CPU time used by the calling thread so far.
milliseconds threadCpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec));
}

TEST_F(OpenPortTest, EveryByteValuePassesBothWaysUnchanged)
{
    for (unsigned char value : allByteValues())
        ASSERT_EQ(SENDBYTE(value), 1) << int(value);
    EXPECT_EQ(peer.receive(256), allByteValues());

    peer.send(allByteValues());
    ASSERT_TRUE(peer.waitQueued(256));
    std::vector<unsigned char> received;
    for (int16_t value = READBYTE(); value != -1; value = READBYTE())
        received.push_back(static_cast<unsigned char>(value));
    EXPECT_EQ(received, allByteValues());
}

TEST_F(OpenPortTest, BytesHeldBetweenCallsComeOldestFirst)
{
    // More than the library takes in with one read, so that bytes wait both
    // inside the library and in the terminal's queue.
    std::vector<unsigned char> sent;
    for (int i = 0; i < 1500; ++i)
        sent.push_back(static_cast<unsigned char>(i * 7));
    peer.send({sent.begin(), sent.begin() + 1000});
    ASSERT_TRUE(peer.waitQueued(1000));

    std::vector<unsigned char> received;
    for (int i = 0; i < 10; ++i)
        received.push_back(static_cast<unsigned char>(READBYTE()));
    peer.send({sent.begin() + 1000, sent.end()});
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (received.size() < sent.size() && Clock::now() < deadline) {
        int16_t value = READBYTE();
        if (value != -1)
            received.push_back(static_cast<unsigned char>(value));
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(READBYTE(), -1);
}

TEST_F(PortTest, BytesReceivedBeforeTheOpenAreDiscarded)
{
    peer.send({0x85, 0x45, 0x20});
    ASSERT_TRUE(peer.waitQueued(3));
    ASSERT_EQ(OPENCOM(kSettings), 1);
    EXPECT_EQ(READBYTE(), -1);

    peer.send({0x81});
    ASSERT_TRUE(peer.waitQueued(1));
    EXPECT_EQ(READBYTE(), 0x81);
}

TEST_F(OpenPortTest, AReplyTwentyMillisecondsAfterTheQueryIsCaught)
{
    std::vector<unsigned char> query;
    std::thread module([&] {
        query = peer.receive(1);
        std::this_thread::sleep_for(milliseconds(20));
        peer.send({0xA5});
    });
    ASSERT_EQ(SENDBYTE(0x20), 1);
    int16_t reply = READBYTE();
    module.join();
    EXPECT_EQ(query, std::vector<unsigned char>{0x20});
    EXPECT_EQ(reply, 0xA5);
}

// The waits never end early, so lower bounds are exact. Upper bounds only
// have to tell the idle wait from the reply wait, which a busy machine can
// stretch but never shorten: so they look at the fastest of several reads.
TEST_F(OpenPortTest, WithNothingWaitingReadReturnsMinusOneAfterTheReadWait)
{
    constexpr int kReads = 20;
    Clock::duration fastest = Clock::duration::max();
    Clock::duration slowest{};
    Clock::duration total{};
    for (int i = 0; i < kReads; ++i) {
        int16_t value = 0;
        Clock::duration took = timed([&] { value = READBYTE(); });
        EXPECT_EQ(value, -1);
        EXPECT_GE(took, std::chrono::microseconds(2000)); // two characters of 10 bits at 9600
        fastest = std::min(fastest, took);
        slowest = std::max(slowest, took);
        total += took;
    }
    EXPECT_LT(fastest, kReplyWait);
    std::printf("idle READBYTE at 9600 baud: %.2f ms on average, %.2f to %.2f ms\n",
                inMilliseconds(total) / kReads, inMilliseconds(fastest), inMilliseconds(slowest));

    // A silent module: the first read after a query waits the reply wait, the
    // reads after it only the idle wait again.
    Clock::duration fastestReplyWait = Clock::duration::max();
    for (int query = 0; query < 3; ++query) {
        ASSERT_EQ(SENDBYTE(0x20), 1);
        Clock::duration replyWait = timed([] { EXPECT_EQ(READBYTE(), -1); });
        EXPECT_GE(replyWait, kReplyWait);
        fastestReplyWait = std::min(fastestReplyWait, replyWait);
        EXPECT_LT(fastestOf(5, [] { EXPECT_EQ(READBYTE(), -1); }), kReplyWait);
    }
    EXPECT_LT(fastestReplyWait, std::chrono::seconds(2));
    std::printf("READBYTE after a query with no reply: %.2f ms at the fastest\n",
                inMilliseconds(fastestReplyWait));
}

TEST(NoPort, RoutinesDoNothing)
{
    EXPECT_EQ(CLOSECOM(), 0);
    EXPECT_EQ(SENDBYTE(0x20), 0);
    EXPECT_LT(fastestOf(5, [] { EXPECT_EQ(READBYTE(), -1); }), kReplyWait);
}

TEST_F(OpenPortTest, SendsOnlyByteValues)
{
    for (int16_t value : std::initializer_list<int16_t>{-1, 256, 1000, INT16_MIN, INT16_MAX})
        EXPECT_EQ(SENDBYTE(value), 0) << value;
    EXPECT_EQ(SENDBYTE(0xFF), 1);
    EXPECT_EQ(peer.receive(2, milliseconds(200)), std::vector<unsigned char>{0xFF});
}

// The module stops reading: SENDBYTE gives up after its bounded wait once the
// output queue is full, and CLOSECOM does not wait for the queue to drain.
TEST_F(OpenPortTest, AFullOutputQueueHoldsSendAndCloseOnlyBriefly)
{
    constexpr int kMostBytes = 1 << 22;
    Clock::duration refused{};
    int sent = 0;
    for (; sent < kMostBytes; ++sent) {
        int16_t result = 0;
        Clock::duration took = timed([&] { result = SENDBYTE(0x55); });
        if (result == 0) {
            refused = took;
            break;
        }
    }
    ASSERT_LT(sent, kMostBytes) << "the output queue never filled";
    EXPECT_GE(refused, kReplyWait);
    // The queue stays full, so each further byte is refused after the same wait.
    Clock::duration fastestRefusal = refused;
    for (int i = 0; i < 2; ++i) {
        int16_t result = 1;
        Clock::duration took = timed([&] { result = SENDBYTE(0x55); });
        EXPECT_EQ(result, 0);
        EXPECT_GE(took, kReplyWait);
        fastestRefusal = std::min(fastestRefusal, took);
    }
    EXPECT_LT(fastestRefusal, std::chrono::seconds(2));
    std::printf("output queue full after %d bytes\n", sent);

    // One close only; a close that waits for the queue to drain would wait
    // without end, or the terminal's closing wait of 30 s, so the bound can
    // leave a loaded machine plenty of room.
    EXPECT_LT(timed([] { EXPECT_EQ(CLOSECOM(), 1); }), std::chrono::seconds(10));
}

TEST_F(OpenPortTest, BytesTakenInBeforeTheLinkIsLostStillComeFirst)
{
    peer.send({1, 2, 3, 4});
    ASSERT_TRUE(peer.waitQueued(4));
    ASSERT_EQ(READBYTE(), 1);
    peer.hangUp();
    EXPECT_EQ(READBYTE(), 2);
    EXPECT_EQ(READBYTE(), 3);
    EXPECT_EQ(READBYTE(), 4);
    EXPECT_EQ(READBYTE(), -1);
}

enum class LossMoment { BeforeTheRead, WhileTheReadWaits };

const char *nameOf(LossMoment moment)
{
    return moment == LossMoment::BeforeTheRead ? "BeforeTheRead" : "WhileTheReadWaits";
}

void PrintTo(LossMoment moment, std::ostream *out)
{
    *out << nameOf(moment);
}

class LinkLost : public OpenPortTest, public testing::WithParamInterface<LossMoment>
{
};

TEST_P(LinkLost, ReadReturnsAtOnceWithoutSpinningUntilReopened)
{
    // A read that spins on the lost link for its reply wait burns 100 ms of
    // CPU; CPU time is what a loaded machine does not inflate.
    milliseconds cpuBefore = threadCpuTime();
    std::thread module;
    if (GetParam() == LossMoment::BeforeTheRead) {
        peer.hangUp();
    } else {
        // The module takes the query and goes away instead of replying.
        ASSERT_EQ(SENDBYTE(0x20), 1);
        module = std::thread([&] {
            peer.receive(1);
            peer.hangUp();
        });
    }
    EXPECT_EQ(READBYTE(), -1);
    if (module.joinable())
        module.join();
    EXPECT_EQ(SENDBYTE(0x20), 0);
    EXPECT_LT(threadCpuTime() - cpuBefore, milliseconds(50));

    // Had each of them waited even the idle wait, they would take 2 s.
    Clock::duration manyReads = fastestOf(3, [] {
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(READBYTE(), -1);
    });
    EXPECT_LT(manyReads, milliseconds(500));

    EXPECT_EQ(CLOSECOM(), 1);
    PtyPeer replacement;
    replacement.exportAs(1);
    ASSERT_EQ(OPENCOM(kSettings), 1);
    replacement.send({0x9E});
    ASSERT_TRUE(replacement.waitQueued(1));
    EXPECT_EQ(READBYTE(), 0x9E);
    EXPECT_EQ(CLOSECOM(), 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, LinkLost,
                         testing::Values(LossMoment::BeforeTheRead, LossMoment::WhileTheReadWaits),
                         [](const testing::TestParamInfo<LossMoment> &row) {
                             return std::string(nameOf(row.param));
                         });

} // namespace
