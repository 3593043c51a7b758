// SimulatorProcess: one kv17-sim driven from Qt code, the one driver of the
// simulator for the end-to-end and fault tests and the benchmark. Starts it on
// a new pseudo-terminal, sends it commands, asks for its state and stats,
// follows its log, and ends it the way a module leaves the line.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <vector>

class SimulatorProcess
{
  public:
    // Whether the simulator keeps a log; a flood writes one line per byte.
    enum class Log { Kept, None };
    using Counters = QMap<QString, double>;

    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts the simulator with the given options and waits for the
    // terminal's path on its first line. False on failure, see errorString().
    bool start(const QStringList &options, Log log = Log::Kept);
    QString errorString() const { return m_error; }

    QString terminal() const { return m_terminal; }
    qint64 pid() const { return m_process.processId(); }
    QString logPath() const { return m_dir.filePath("sim.log"); }

    void command(const QByteArray &line);
    // The stats counters (sent, reports, replies, queries, ...).
    std::optional<Counters> stats();
    // The inputs as 30 characters 0/1, input 1 first.
    std::optional<QString> state();

    // Log entries without their time stamps, e.g. "rx 0x20", "peer closed":
    // all of them so far, a line being written excepted.
    QStringList log() const;
    qsizetype count(const QString &entry) const { return log().count(entry); }
    // The bytes received ("rx 0x20"), each once, in the order first received:
    // a full read on a loaded machine may read a group again.
    QStringList received() const;

    // Every byte the simulator sent so far, in order, with the time it was
    // sent on this machine's boot clock (kv17::BootClock), in seconds.
    struct SentByte
    {
        double time;
        int byte;
    };
    std::vector<SentByte> sentBytes() const;
    qsizetype countStartingWith(const QString &prefix) const;

    // Ends the simulator with SIGKILL: the terminal goes away at once, with
    // no goodbye, as when the module is unplugged.
    bool kill();
    // Ends the simulator with its quit command, which waits until the program
    // on the terminal has read what was sent.
    bool quit();

  private:
    std::optional<QString> ask(const QByteArray &line);

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_terminal;
    QString m_error;
    // The log is read as it grows; a line without its end waits for it.
    mutable QFile m_log;
    mutable QByteArray m_partialLogLine;
    mutable QStringList m_logEntries;
};
