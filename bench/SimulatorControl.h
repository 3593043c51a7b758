// SimulatorControl: one kv17-sim for the benchmark. Starts it on a new
// pseudo-terminal, sends it commands, reads its answers to state and stats,
// follows its log, and kills it to make the device vanish.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class SimulatorControl
{
  public:
    using Counters = std::map<std::string, double>;

    SimulatorControl() = default;
    ~SimulatorControl();
    SimulatorControl(const SimulatorControl &) = delete;
    SimulatorControl &operator=(const SimulatorControl &) = delete;

    // Starts the simulator with the given options, logging only when asked
    // (a flood writes one log line per byte). False with a reason on failure.
    bool start(const QStringList &options, bool withLog, std::string &error);

    const std::string &terminal() const { return m_terminal; }
    qint64 pid() const { return m_process.processId(); }

    void command(const char *line);
    // The stats counters (sent, reports, replies, queries, ...).
    std::optional<Counters> stats();
    // The inputs as 30 characters 0/1, input 1 first.
    std::optional<std::string> state();

    // Log entries without their time stamps, read so far; reads what is new.
    const std::vector<std::string> &logEntries();
    int countLogEntries(const std::string &prefix);

    // SIGKILL: the terminal goes away at once, as a device that is unplugged.
    void kill();

  private:
    std::optional<std::string> ask(const char *line);

    QTemporaryDir m_dir;
    QProcess m_process;
    std::string m_terminal;
    QFile m_log;
    QByteArray m_partialLogLine;
    std::vector<std::string> m_logEntries;
};

} // namespace bench
