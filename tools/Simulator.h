// Simulator: the event loop of kv17-sim. One thread, one poll over the signal
// descriptor, standard input and the pty master, with timers on the monotonic
// clock for delayed replies, line pacing, random changes and the flood.
#pragma once

#include "EventLog.h"
#include "LineReader.h"
#include "ModuleLine.h"
#include "ModuleModel.h"
#include "SimCommands.h"
#include "SimOptions.h"

#include <array>
#include <deque>
#include <random>
#include <string>

namespace kv17sim {

class LineEnd;

class Simulator
{
  public:
    // signalFd: a signalfd for the signals that end the simulator.
    Simulator(const SimOptions &options, LineEnd &terminal, EventLog &log, int signalFd);

    // Runs until quit, end of input or a signal; returns the exit status.
    int run();

  private:
    void onReceived(uint8_t byte);
    void readCommands();
    void runLine(std::string_view line);
    void execute(const Command &command);
    void sendReports(const std::vector<uint8_t> &reports);
    void setRandomRate(double rate, Clock::time_point now);
    void makeRandomChange(Clock::time_point now);
    void sendFloodReport();
    void startStopping();
    Clock::time_point nextWake() const;
    void printStats() const;

    const SimOptions m_options;
    EventLog &m_log;
    int m_signalFd;
    ModuleModel m_model;
    ModuleLine m_line;
    std::mt19937_64 m_random;
    Clock::time_point m_start = Clock::now();

    LineReader m_input;
    bool m_readingStdin;

    // Per query, the inputs that change when it next arrives, oldest first.
    std::array<std::deque<int>, 4> m_races;

    bool m_flood;
    double m_randomRate = 0;
    Clock::duration m_randomInterval{};
    Clock::time_point m_nextRandomChange = Clock::time_point::max();

    bool m_stopping = false;
    Clock::time_point m_stopDeadline = Clock::time_point::max();
    bool m_ended = false;

    uint64_t m_queries = 0;
    uint64_t m_ignored = 0;
};

} // namespace kv17sim
