/*
 * Plays the module in a single-threaded loop. Each pass makes any due random change and, with the
 * flood on and the line ready, one flood report, then lets the line send what is due. It then
 * waits in ppoll on the signal descriptor, the line's two descriptors and standard input, until
 * the earliest time from nextWake. Received bytes reach onReceived through the line's callback;
 * command lines go through runLine to execute. Quit or end of input starts a drain of up to
 * kDrainTime, and a signal ends the loop at once.
 */
#include "Simulator.h"

#include "LineEnd.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kv17sim {

namespace {

// After quit or end of input, bytes still queued for a connected program get
// this long to leave.
constexpr std::chrono::seconds kDrainTime{5};
// On a wire the query takes a byte time to arrive and the reply another; on a
// pseudo-terminal both are instant, so a reply waits for them: no reply comes
// sooner after its query than a real module's could.
constexpr auto kAnswerTime = 2 * ModuleLine::kByteTime;
// Meanwhile, how often it looks whether the program has read them.
constexpr std::chrono::milliseconds kDeliveryCheckInterval{10};

// An explicit seed is used as given. Otherwise two random_device draws are combined, the first
// shifted into the high 32 bits, so the seed spans 64 bits.
uint64_t seedFrom(const SimOptions &options)
{
    if (options.seed)
        return *options.seed;
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}

timespec toTimespec(Clock::duration duration)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Flushes after each line, so a reader on a pipe sees the state or stats answer at once.
void printLine(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// The line's callback captures this, so bytes the line receives are handed to onReceived. The
// model starts from the --pattern inputs.
Simulator::Simulator(const SimOptions &options, LineEnd &terminal, EventLog &log, int signalFd)
    : m_options(options), m_log(log), m_signalFd(signalFd), m_model(options.inputs),
      m_line(terminal, log, [this](uint8_t byte) { onReceived(byte); }), m_input(STDIN_FILENO),
      m_readingStdin(options.readStdin), m_flood(options.flood)
{
    // The start line records the seed, so a run with --random or --flood can be repeated by
    // passing that seed to --seed.
    const uint64_t seed = seedFrom(options);
    m_random.seed(seed);
    m_log.event("start " + terminal.path() + " seed " + std::to_string(seed) + " inputs " +
                formatPattern(m_model.inputs()) + " boot " + m_log.startBootClock() + " clock " +
                m_log.startClock());
    // The first random change falls due one interval from now, not at once.
    setRandomRate(options.randomRate, Clock::now());
    // Queries 0x20 to 0x23 map to indexes 0 to 3; the option parser has already checked the range.
    for (const auto &[query, input] : options.races)
        m_races[static_cast<size_t>(query - kFirstQuery)].push_back(input);
}

int Simulator::run()
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        // While stopping, no new random changes or flood reports are made, so the queue can only
        // shrink and the drain can end.
        if (!m_stopping) {
            if (now >= m_nextRandomChange)
                makeRandomChange(now);
            if (m_flood && m_line.readyForByte(now))
                sendFloodReport();
        }
        // The line is serviced before the stop test, so bytes already due still go out in the
        // final passes.
        m_line.service(now);
        // Stopping ends when every queued byte has been read by the program or when kDrainTime has
        // passed, whichever comes first.
        if (m_stopping && (now >= m_stopDeadline || m_line.allDelivered(now)))
            break;

        // A negative descriptor makes ppoll skip its entry, which is how standard input is left
        // out after stopping or with --no-stdin.
        pollfd fds[4] = {
            {m_signalFd, POLLIN, 0},
            m_line.watchPollEntry(),
            m_line.masterPollEntry(),
            {m_readingStdin ? STDIN_FILENO : -1, POLLIN, 0},
        };
        const Clock::time_point wake = nextWake();
        timespec timeout{};
        timespec *timeoutArgument = nullptr;
        // With no time pending, ppoll gets a null timeout and waits only for a descriptor. The
        // remaining time is clamped to zero in case the wake time has already passed.
        if (wake != Clock::time_point::max()) {
            timeout = toTimespec(std::max(wake - Clock::now(), Clock::duration::zero()));
            timeoutArgument = &timeout;
        }
        if (ppoll(fds, 4, timeoutArgument, nullptr) < 0) {
            // An interrupted wait just starts the next pass.
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "kv17-sim: poll: %s\n", std::strerror(errno));
            m_log.event("stop");
            return 1;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            // A signal ends the loop without draining. A short read leaves the loop running.
            if (::read(m_signalFd, &info, sizeof info) == sizeof info) {
                const char *name = sigabbrev_np(static_cast<int>(info.ssi_signo));
                m_log.event(std::string("signal SIG") + (name != nullptr ? name : "?"));
                break;
            }
        }
        // Opens and closes first, so that bytes and commands meet the port
        // in the state it was in when they came.
        if (fds[1].revents != 0)
            m_line.handleWatchEvents();
        if (fds[2].revents != 0)
            m_line.handleMasterEvents(fds[2].revents);
        // Commands are handled last, after the bytes of the same wake-up.
        if (fds[3].revents != 0)
            readCommands();
    }
    m_log.event("stop");
    return 0;
}

Clock::time_point Simulator::nextWake() const
{
    // While stopping, the loop also wakes every kDeliveryCheckInterval to see whether the program
    // has read the queue, because no descriptor event reports that.
    Clock::time_point wake = m_line.nextWake();
    if (m_stopping)
        return std::min({wake, m_stopDeadline, Clock::now() + kDeliveryCheckInterval});
    wake = std::min(wake, m_nextRandomChange);
    // A flood wake is needed only when a report can be made: a program is present and nothing is
    // queued. The line's own wake covers queued bytes.
    if (m_flood && m_line.peerPresent() && !m_line.hasQueuedBytes())
        wake = std::min(wake, m_line.lineFreeAt());
    return wake;
}

void Simulator::onReceived(uint8_t byte)
{
    // Bytes other than the four queries are counted and logged, never answered.
    if (!isQuery(byte)) {
        ++m_ignored;
        m_log.byte("rx", byte, "ignored");
        return;
    }
    ++m_queries;
    // A pending race fires even when the query goes unanswered under --silent or --ignore-query,
    // because it is taken before that check.
    auto &races = m_races[static_cast<size_t>(byte - kFirstQuery)];
    if (!races.empty()) {
        // Changes as the query comes: the report leaves before the reply.
        sendReports(m_model.toggle(races.front()));
        races.pop_front();
    }
    if (m_options.silent || (m_options.ignoredQueries & (1u << (byte - kFirstQuery))) != 0) {
        m_log.byte("rx", byte, "silent");
        return;
    }
    m_log.byte("rx", byte);
    const uint8_t reply = m_model.replyTo(byte, m_options.junkBits);
    // The reply falls due two byte times after now plus --reply-delay. With --reply-delay 100 it
    // leaves about 102 ms after the query arrived.
    m_line.sendReplyAt(reply, Clock::now() + kAnswerTime + m_options.replyDelay);
}

void Simulator::readCommands()
{
    std::vector<std::string> lines;
    // read returns false at end of input; the lines it collected are still run.
    const bool inputOpen = m_input.read(lines);
    for (const std::string &line : lines) {
        // Lines that follow a quit in the same read are not run.
        if (m_stopping)
            break;
        runLine(line);
    }
    if (!inputOpen)
        startStopping();
    // Once stopping, standard input is no longer polled, so a closed input cannot wake the loop on
    // every pass.
    if (m_stopping)
        m_readingStdin = false;
}

void Simulator::runLine(std::string_view line)
{
    const ParsedCommand parsed = parseCommand(line);
    // A bad line changes nothing; it is reported on standard error and logged as rejected.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kv17-sim: bad command \"%.*s\": %s\n", static_cast<int>(line.size()),
                     line.data(), parsed.error.c_str());
        m_log.event("cmd " + std::string(line) + " (rejected)");
        return;
    }
    // Blank lines and comments are not logged.
    if (parsed.command.kind == Command::Kind::Nothing)
        return;
    m_log.event("cmd " + std::string(line));
    execute(parsed.command);
}

void Simulator::execute(const Command &command)
{
    switch (command.kind) {
    case Command::Kind::Nothing:
        break;
    case Command::Kind::On:
    case Command::Kind::Off:
        sendReports(m_model.set(command.input, command.kind == Command::Kind::On));
        break;
    case Command::Kind::Toggle:
        sendReports(m_model.toggle(command.input));
        break;
    case Command::Kind::Set:
        sendReports(m_model.setAll(command.inputs));
        break;
    case Command::Kind::Send:
        // Raw bytes go straight to the line and leave the model's inputs unchanged.
        for (const uint8_t byte : command.bytes)
            m_line.send(byte, ModuleLine::ByteKind::Raw);
        break;
    case Command::Kind::State:
        printLine(formatPattern(m_model.inputs()));
        break;
    case Command::Kind::Stats:
        printStats();
        break;
    case Command::Kind::Flood:
        m_flood = command.enable;
        break;
    case Command::Kind::Random:
        setRandomRate(command.rate, Clock::now());
        break;
    case Command::Kind::Race:
        // Appends to the same per-query queue that the --race options filled, behind any races
        // still pending.
        m_races[static_cast<size_t>(command.query - kFirstQuery)].push_back(command.input);
        break;
    case Command::Kind::Help:
        std::fputs(kCommandHelp, stdout);
        std::fflush(stdout);
        break;
    case Command::Kind::Quit:
        startStopping();
        break;
    }
}

void Simulator::sendReports(const std::vector<uint8_t> &reports)
{
    for (const uint8_t report : reports)
        m_line.send(report, ModuleLine::ByteKind::Report);
}

void Simulator::setRandomRate(double rate, Clock::time_point now)
{
    m_randomRate = rate;
    // A rate of zero or less stops the changes. A next change at the time_point maximum never
    // falls due and never shortens nextWake.
    if (rate <= 0) {
        m_nextRandomChange = Clock::time_point::max();
        return;
    }
    // A rate of 4 gives an interval of 250 ms, so the first change falls due 250 ms from now.
    m_randomInterval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    m_nextRandomChange = now + m_randomInterval;
}

void Simulator::makeRandomChange(Clock::time_point now)
{
    std::uniform_int_distribution<int> input(1, kInputCount);
    sendReports(m_model.toggle(input(m_random)));
    // Advancing from the previous due time keeps the pace steady when a pass runs slightly late.
    m_nextRandomChange += m_randomInterval;
    // After a stall, go on from now rather than catch up in a burst.
    if (m_nextRandomChange <= now)
        m_nextRandomChange = now + m_randomInterval;
}

void Simulator::sendFloodReport()
{
    // Only made when the line is free, so each report leaves at once and the
    // inputs never run ahead of what the program was told.
    std::uniform_int_distribution<int> input(1, kInputCount);
    std::bernoulli_distribution on(0.5);
    const int chosen = input(m_random);
    const bool state = on(m_random);
    // The model's result is not used, so the report goes out even when the input already had that
    // state; a flood can repeat a state.
    m_model.set(chosen, state);
    m_line.send(stateReport(chosen, state), ModuleLine::ByteKind::Report);
}

void Simulator::startStopping()
{
    // A second quit, or end of input after quit, keeps the first deadline.
    if (m_stopping)
        return;
    m_stopping = true;
    m_stopDeadline = Clock::now() + kDrainTime;
}

void Simulator::printStats() const
{
    // The line counters come from ModuleLine; queries and ignored are counted here, in onReceived.
    const ModuleLine::Counters &line = m_line.counters();
    const double uptime = std::chrono::duration<double>(Clock::now() - m_start).count();
    char text[512];
    std::snprintf(text, sizeof text,
                  "uptime=%.3f peer=%d received=%" PRIu64 " queries=%" PRIu64 " ignored=%" PRIu64
                  " sent=%" PRIu64 " replies=%" PRIu64 " reports=%" PRIu64 " raw=%" PRIu64
                  " dropped=%" PRIu64,
                  uptime, m_line.peerPresent() ? 1 : 0, line.received, m_queries, m_ignored,
                  line.sent, line.replies, line.reports, line.raw, line.dropped);
    printLine(text);
}

} // namespace kv17sim
