/*
 * Runs one simulator as a child process for the benchmark. start launches it with stdout read here
 * and stderr forwarded, and takes its first output line as the terminal path. command writes one
 * line to its stdin, and ask reads the next line as the answer; stats and state parse those
 * answers. With withLog, the log file in the object's temporary directory is read incrementally,
 * so start must come before the other calls.
 */
#include "SimulatorControl.h"

#include <QDeadlineTimer>

#include <sstream>

namespace bench {

namespace {

// Bounds both the write of a command and the wait for its answer.
constexpr int kAnswerTimeoutMs = 5000;

} // namespace

SimulatorControl::~SimulatorControl()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM ends it at once, without waiting for a reader of what is queued.
    m_process.terminate();
    // Five seconds after SIGTERM the process is killed instead.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SimulatorControl::start(const QStringList &options, bool withLog, std::string &error)
{
    QStringList arguments = options;
    // The log lives in the temporary directory, which exists as long as this object.
    if (withLog)
        arguments << "--log" << m_dir.filePath("sim.log");
    m_process.setProgram(QStringLiteral(KV17_SIM_PATH));
    m_process.setArguments(arguments);
    // Only stderr is forwarded; stdout stays readable here for the terminal path and the answers.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        error = "kv17-sim did not start: " + m_process.errorString().toStdString();
        return false;
    }
    // Polls in 100 ms steps for up to 10 s, and stops early if the simulator exits.
    QDeadlineTimer deadline(10000);
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    const QByteArray line = m_process.readLine().trimmed();
    // A path starts with '/'; an empty line from a simulator that has already ended also fails
    // here.
    if (!line.startsWith('/')) {
        error = "kv17-sim gave no terminal path";
        return false;
    }
    m_terminal = line.toStdString();
    if (withLog) {
        m_log.setFileName(m_dir.filePath("sim.log"));
        if (!m_log.open(QIODevice::ReadOnly)) {
            error = "cannot read the simulator's log";
            return false;
        }
    }
    return true;
}

void SimulatorControl::command(const char *line)
{
    m_process.write(QByteArray(line) + '\n');
    m_process.waitForBytesWritten(kAnswerTimeoutMs);
}

std::optional<std::string> SimulatorControl::ask(const char *line)
{
    command(line);
    QDeadlineTimer deadline(kAnswerTimeoutMs);
    // The answer is whatever line comes next; nullopt on timeout or if the simulator ends.
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine())
        return std::nullopt;
    return m_process.readLine().trimmed().toStdString();
}

std::optional<SimulatorControl::Counters> SimulatorControl::stats()
{
    const std::optional<std::string> answer = ask("stats");
    if (!answer)
        return std::nullopt;
    Counters counters;
    std::istringstream words(*answer);
    std::string word;
    // Example: "sent=120 reports=4" gives {reports: 4, sent: 120}; words without '=' are skipped.
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos)
            counters[word.substr(0, equals)] = std::stod(word.substr(equals + 1));
    }
    return counters;
}

std::optional<std::string> SimulatorControl::state()
{
    std::optional<std::string> answer = ask("state");
    // Any answer that is not exactly 30 characters long is treated as no answer.
    if (!answer || answer->size() != 30)
        return std::nullopt;
    return answer;
}

const std::vector<std::string> &SimulatorControl::logEntries()
{
    if (!m_log.isOpen())
        return m_logEntries;
    // readAll returns only what was written since the last call; an unfinished last line waits in
    // m_partialLogLine until its newline arrives.
    m_partialLogLine += m_log.readAll();
    qsizetype end = 0;
    while ((end = m_partialLogLine.indexOf('\n')) >= 0) {
        const QByteArray line = m_partialLogLine.left(end);
        m_partialLogLine.remove(0, end + 1);
        const qsizetype space = line.indexOf(' ');
        // The text before the first space is the time stamp and is dropped; a line without a
        // space, or one starting with a space, is skipped.
        if (space > 0)
            m_logEntries.push_back(line.mid(space + 1).toStdString());
    }
    return m_logEntries;
}

int SimulatorControl::countLogEntries(const std::string &prefix)
{
    int count = 0;
    // Calling logEntries first reads whatever is new in the log.
    for (const std::string &entry : logEntries())
        count += entry.starts_with(prefix) ? 1 : 0;
    return count;
}

void SimulatorControl::kill()
{
    // No SIGTERM first: the terminal must vanish at once.
    m_process.kill();
    m_process.waitForFinished(5000);
}

} // namespace bench
