// ProgramProcess: a program of the project (kv17, or this benchmark as the
// start-up probe) started on the offscreen platform with COM1 on the
// simulator's terminal, and stopped with SIGTERM as the user's close would;
// and the waits and the simulator's start that the benchmark's sections share.
#pragma once

#include "Statistics.h"

#include <SimulatorProcess.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <sys/types.h>

namespace bench {

inline constexpr std::chrono::milliseconds kStartTimeout{10000};

class ProgramProcess
{
  public:
    ProgramProcess(const QString &program, const QStringList &arguments, const QString &terminal);
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    bool started() { return m_process.waitForStarted(5000); }
    bool running() const { return m_process.state() == QProcess::Running; }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    QProcess &process() { return m_process; }
    // Taken just before the process was spawned.
    Clock::time_point startedAt() const { return m_startedAt; }

    // SIGTERM, which kv17 takes as a close of its window; true on a clean end.
    bool stop();

  private:
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
    Clock::time_point m_startedAt;
};

// Waits until the simulator has received kv17's four queries, then a little
// more, so that start-up is over. False with a reason after kStartTimeout.
bool waitForStartUp(SimulatorProcess &sim, std::string &error);

// Waits until kv17 has been spawned and has finished its start-up on the
// simulator. False with a reason otherwise.
bool waitForProgramReady(ProgramProcess &kv17, SimulatorProcess &sim, std::string &error);

// Starts the simulator with the given options; false with the reason otherwise.
bool startSimulator(SimulatorProcess &sim, const QStringList &options, SimulatorProcess::Log log,
                    std::string &error);

} // namespace bench
