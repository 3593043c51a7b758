/*
 * Runs the Modbus TCP benchmark. It starts the simulator and a kv17d whose Modbus listener is on a
 * free loopback port, then waits until discrete inputs 1-30 read back as the simulator's state. It
 * then toggles inputs one at a time, polling back to back until each change shows, and pairs those
 * times with the state reports the simulator's log records as sent. Last, it runs 1 and then 50
 * threads, each polling every 10 ms over its own blocking Client, and prints answer-time
 * percentiles, wrong answers and kv17d's CPU and memory. Per-thread results are kept apart and
 * merged only after every thread has joined.
 */
#include "ModbusBench.h"

#include "Kv17dProcess.h"
#include "MosquittoBroker.h"
#include "SimulatorLog.h"
#include "SimulatorProcess.h"

#include "../ProcessInfo.h"
#include "../Statistics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using bench::Clock;

namespace {

// One blocking Modbus TCP connection to 127.0.0.1, for one thread.
class Client
{
  public:
    // The constructor does all the setup; a failed connect only leaves m_connected false, and the
    // destructor still closes the socket.
    explicit Client(int port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The 5 s receive timeout makes recv fail rather than block forever, so read returns
        // nothing when kv17d stops answering.
        timeval timeout{5, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_connected =
            ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_socket); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_connected; }

    // Reads discrete inputs (function 2) or input registers (4); the reply's
    // PDU after the function code, or nothing on an exception or a wrong frame.
    std::optional<std::vector<uint8_t>> read(int function, int address, int count)
    {
        // The transaction id rises by one per request and wraps at 65535 through uint16_t; the
        // reply must echo it.
        ++m_transaction;
        // MBAP header then PDU, multi-byte fields big-endian: transaction id, protocol id 0,
        // length 6 (unit id plus the five PDU bytes), unit id 1, function, start address, count.
        // For function 2, address 0 and count 30, the last five bytes are 02 00 00 00 1E.
        const uint8_t request[12] = {uint8_t(m_transaction >> 8),
                                     uint8_t(m_transaction),
                                     0,
                                     0,
                                     0,
                                     6,
                                     1,
                                     uint8_t(function),
                                     uint8_t(address >> 8),
                                     uint8_t(address),
                                     uint8_t(count >> 8),
                                     uint8_t(count)};
        // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising
        // SIGPIPE; a short send also counts as failure.
        if (::send(m_socket, request, sizeof request, MSG_NOSIGNAL) != sizeof request)
            return std::nullopt;
        uint8_t header[7];
        if (!receive(header, sizeof header))
            return std::nullopt;
        // Bytes 4-5 count what follows the length field, the unit id in header[6] included.
        const int length = (header[4] << 8) | header[5];
        // Requiring a length of at least 2 guarantees a function code after the unit id; the upper
        // bound limits how much is allocated and read.
        if (((header[0] << 8) | header[1]) != m_transaction || length < 2 || length > 254)
            return std::nullopt;
        // The unit id is already read, so length - 1 bytes remain. For 30 discrete inputs the
        // length is 7: the unit id, the function, a byte count of 4 and four data bytes.
        std::vector<uint8_t> pdu(size_t(length - 1));
        // An exception reply carries the function code with its high bit set, so it fails this
        // comparison and yields nothing, as does a reply to any other function.
        if (!receive(pdu.data(), pdu.size()) || pdu[0] != function)
            return std::nullopt;
        // Drops the function code, leaving the byte count followed by the data, the same layout
        // that expectedStates builds.
        return std::vector<uint8_t>(pdu.begin() + 1, pdu.end());
    }

  private:
    // Loops because recv may return fewer bytes than asked. A return of 0 (peer closed) or -1
    // (error or the 5 s timeout) gives false.
    bool receive(uint8_t *into, size_t size)
    {
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::recv(m_socket, into + got, size - got, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }

    int m_socket = -1;
    bool m_connected = false;
    uint16_t m_transaction = 0;
};

// The 30 states as discrete inputs 1-30 answer them.
std::vector<uint8_t> expectedStates(const QString &state)
{
    // The leading 4 is the reply's byte count, since 30 bits need four bytes. Bits pack least
    // significant first, with input 1 in bit 0 of bytes[1].
    std::vector<uint8_t> bytes = {4, 0, 0, 0, 0};
    for (int i = 0; i < 30; ++i) {
        // Character i of state is input i + 1, and any character other than '1' leaves its bit
        // clear. For i = 9 (input 10), bit 1 of bytes[2] is set.
        if (state[i] == '1')
            bytes[size_t(1 + i / 8)] = uint8_t(bytes[size_t(1 + i / 8)] | (1 << (i % 8)));
    }
    return bytes;
}

bool stateOf(const std::vector<uint8_t> &reply, int input)
{
    // Undoes the packing of expectedStates, with the offset of 1 skipping the byte count. Input 10
    // reads bit 1 of reply[2].
    return (reply[size_t(1 + (input - 1) / 8)] >> ((input - 1) % 8)) & 1;
}

struct PollResult
{
    // One entry per request, failed ones included.
    std::vector<double> milliseconds;
    // Counts failed connects plus replies that were missing or differed from the expected bytes.
    size_t wrong = 0;
};

// clients threads, each polling the 30 states every 10 ms for the time given.
PollResult pollAtOnce(int port, int clients, std::chrono::seconds time,
                      const std::vector<uint8_t> &expected)
{
    // Sized before any thread starts, so the vector never reallocates. Each thread writes only its
    // own element, and the merge happens after every join, so no locking is needed.
    std::vector<PollResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    const Clock::time_point end = Clock::now() + time;
    for (int c = 0; c < clients; ++c) {
        // Captures c by value because the loop variable changes; everything else, the shared end
        // point included, is captured by reference.
        threads.emplace_back([&, c] {
            PollResult &result = results[size_t(c)];
            Client client(port);
            if (!client.connected()) {
                // A client that cannot connect counts one wrong answer and adds no timings.
                ++result.wrong;
                return;
            }
            // Spread the clients over the 10 ms.
            Clock::time_point next = Clock::now() + std::chrono::microseconds(200 * c);
            // With 50 clients the start offsets run from 0 to 9.8 ms in 200 µs steps. The loop
            // ends once the next slot would fall at or past the shared end.
            while (next < end) {
                std::this_thread::sleep_until(next);
                const Clock::time_point asked = Clock::now();
                const auto reply = client.read(2, 0, 30);
                // The time is recorded even for a failed read, which can be as long as the 5 s
                // timeout.
                result.milliseconds.push_back(bench::millisecondsSince(asked));
                if (!reply || *reply != expected)
                    ++result.wrong;
                // Slots advance from the previous slot, not from now. After a reply slower than 10
                // ms, sleep_until returns at once and requests catch up back to back.
                next += std::chrono::milliseconds(10);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    PollResult all;
    for (const PollResult &result : results) {
        all.milliseconds.insert(all.milliseconds.end(), result.milliseconds.begin(),
                                result.milliseconds.end());
        all.wrong += result.wrong;
    }
    return all;
}

int fail(const char *what)
{
    std::fprintf(stderr, "kv17d-bench: %s\n", what);
    // This value becomes the process exit code.
    return 1;
}

} // namespace

int runModbusBench(bool quick)
{
    SimulatorProcess sim;
    if (!sim.start({"--seed", "7"}))
        return fail(qPrintable(sim.errorString()));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    // Only a free TCP port is taken here; it becomes kv17d's Modbus listen address.
    const int port = MosquittoBroker::freePort();
    if (!kv17d.start("[modbus]\nlisten = 127.0.0.1:" + QByteArray::number(port) +
                     "\nmax_clients = 64\n[COM1]\nmodule = bench-modbus\n"))
        return fail("kv17d did not start");
    // The simulator's clock origin turns the report times in its log into monotonic time points.
    const auto simStart = bench::simulatorStart(sim);
    if (!simStart)
        return fail("no clock of the simulator");
    const pid_t pid = static_cast<pid_t>(kv17d.pid());

    std::printf("kv17d-bench --modbus: kv17d and kv17-sim on this machine (%d cores)\n",
                static_cast<int>(std::thread::hardware_concurrency()));
    // Until kv17d listens and its full read is done.
    auto watcher = std::make_unique<Client>(port);
    // Gives up after 20 s. Until kv17d listens, a watcher that failed to connect is replaced on
    // each 20 ms pass.
    const Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(20);
    // The state is read once, so success means kv17d answers with all 30 inputs equal to it.
    QString state = sim.state().value_or("");
    while (true) {
        if (!watcher->connected())
            watcher = std::make_unique<Client>(port);
        const auto reply = watcher->connected() ? watcher->read(2, 0, 30) : std::nullopt;
        if (reply && *reply == expectedStates(state))
            break;
        if (Clock::now() >= waitEnd)
            return fail("kv17d did not serve the module's states");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // From a report's byte to the new state read back to back over Modbus.
    {
        // Each toggle cycles through inputs 1 to 30.
        const int changes = quick ? 50 : 200;
        // Reports logged before this point are left out by sentReports.
        const Clock::time_point from = Clock::now();
        std::vector<Clock::time_point> seen;
        size_t wrong = 0;
        for (int i = 0; i < changes; ++i) {
            const int input = i % 30 + 1;
            const bool on = state[input - 1] != '1';
            sim.command(QByteArray("toggle ") + QByteArray::number(input));
            // The local copy mirrors the toggle, so later expectedStates(state) comparisons
            // include it.
            state[input - 1] = on ? '1' : '0';
            const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(5);
            while (true) {
                // Polls back to back, without any sleep, until the change shows.
                const auto reply = watcher->read(2, 0, 30);
                // The time the new value is first seen is recorded. A reply that also differs in
                // other inputs counts as wrong but still records its time.
                if (reply && stateOf(*reply, input) == on) {
                    seen.push_back(Clock::now());
                    if (*reply != expectedStates(state))
                        ++wrong;
                    break;
                }
                // A failed read, or 5 s without the change, counts as wrong and records no time
                // for that toggle.
                if (!reply || Clock::now() > giveUp) {
                    ++wrong;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<bench::SentReport> reports = bench::sentReports(sim, *simStart, from);
        std::vector<double> latency;
        // Pairs reports and seen times by index, up to the shorter list. For example, a report
        // sent 1.2 ms before the read that showed it gives 1.2 ms.
        for (size_t i = 0; i < std::min(reports.size(), seen.size()); ++i)
            latency.push_back(bench::millisecondsSince(reports[i].sent, seen[i]));
        std::printf("%-46s p50 %6.2f ms  p99 %6.2f ms  worst %6.2f ms  (%zu changes, %zu wrong)\n",
                    "report's byte to the state over Modbus", bench::median(latency),
                    bench::percentile(latency, 99), bench::maximum(latency), latency.size(),
                    wrong + (reports.size() != seen.size() ? 1 : 0));
    }

    // Taken after the toggles; the polling runs send no commands to the simulator.
    const std::vector<uint8_t> expected = expectedStates(sim.state().value_or(""));
    for (const int clients : {1, 50}) {
        const auto time = std::chrono::seconds(quick ? 5 : 20);
        // CPU share is kv17d's CPU seconds over the run divided by wall seconds, times 100: 1.5 s
        // over 20 s gives 7.5 %. A figure that cannot be read counts as 0.
        const double cpuStart = bench::cpuSeconds(pid).value_or(0);
        const Clock::time_point start = Clock::now();
        const PollResult result = pollAtOnce(port, clients, time, expected);
        const double cpu = 100.0 * (bench::cpuSeconds(pid).value_or(0) - cpuStart) /
                           (bench::millisecondsSince(start) / 1000.0);
        char what[80];
        std::snprintf(what, sizeof what, "answer time, %d client%s every 10 ms", clients,
                      clients == 1 ? "" : "s");
        std::printf("%-46s p50 %6.3f ms  p99 %6.3f ms  worst %6.2f ms  (%zu answers, %zu wrong)\n",
                    what, bench::median(result.milliseconds),
                    bench::percentile(result.milliseconds, 99), bench::maximum(result.milliseconds),
                    result.milliseconds.size(), result.wrong);
        // Both figures are read after the run; VmHWM is kv17d's peak resident size since it
        // started, not just during this run.
        std::printf("%-46s CPU %.1f %%  RSS %.0f kB  peak RSS %.0f kB\n", "  kv17d meanwhile", cpu,
                    bench::statusKilobytes(pid, "VmRSS").value_or(0),
                    bench::statusKilobytes(pid, "VmHWM").value_or(0));
    }
    return 0;
}
