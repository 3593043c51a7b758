/*
 * Starts a program as a child under the offscreen platform with the simulator's terminal as
 * QUARN_COM1, ends it on destruction if it is still running, and provides helpers that wait for
 * its four start-up queries and turn simulator failures into messages.
 */
#include "ProgramProcess.h"

#include <thread>

namespace bench {

namespace {

// After the fourth query: its reply wait (100 ms with a silent module) and
// the first paint.
constexpr std::chrono::milliseconds kSettleTime{1000};

} // namespace

ProgramProcess::ProgramProcess(const QString &program, const QStringList &arguments,
                               const QString &terminal)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUARN_COM1", terminal);
    // Qt complains on standard error without one.
    environment.insert("XDG_RUNTIME_DIR", m_runtimeDir.path());
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    // Standard error is forwarded to the benchmark's own, while standard output stays readable;
    // benchStartup reads the probe's timestamps from it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken just before start, so spawn timings include the start call itself.
    m_startedAt = Clock::now();
    m_process.start();
}

ProgramProcess::~ProgramProcess()
{
    // Kills the child only if it is still running, waiting at most 5 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ProgramProcess::stop()
{
    m_process.terminate();
    return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

bool waitForStartUp(SimulatorProcess &sim, std::string &error)
{
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        const auto counters = sim.stats();
        // Waits for four queries, then sleeps kSettleTime so the program is past its first reply
        // wait and first paint.
        if (counters && counters->value("queries") >= 4) {
            std::this_thread::sleep_for(kSettleTime);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "kv17 did not send its four queries within 10 s";
    return false;
}

bool waitForProgramReady(ProgramProcess &kv17, SimulatorProcess &sim, std::string &error)
{
    if (!kv17.started()) {
        error = "kv17 did not start";
        return false;
    }
    return waitForStartUp(sim, error);
}

bool startSimulator(SimulatorProcess &sim, const QStringList &options, SimulatorProcess::Log log,
                    std::string &error)
{
    if (sim.start(options, log))
        return true;
    error = sim.errorString().toStdString();
    return false;
}

} // namespace bench
