/*
 * Runs kv17-sim as a child process for the tests. start launches it, adding --log to a file when
 * asked, and takes the terminal path from its first output line. command writes a command line to
 * the simulator's standard input; ask then reads one answer line, and stats and state build on
 * ask. log, received and countStartingWith read the log file as it grows, while sentBytes rereads
 * it from the top. start must succeed first, and the log readers find nothing unless the log was
 * kept.
 */
#include "SimulatorProcess.h"

#include <QDeadlineTimer>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kEndTimeoutMs = 10000;

} // namespace

SimulatorProcess::~SimulatorProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM ends it at once, without waiting for a reader of what is queued.
    m_process.terminate();
    // If SIGTERM has not ended the process within 5 s, SIGKILL follows.
    if (!m_process.waitForFinished(kAnswerTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kAnswerTimeoutMs);
    }
}

bool SimulatorProcess::start(const QStringList &options, Log log)
{
    QStringList arguments = options;
    if (log == Log::Kept)
        arguments << "--log" << logPath();
    m_process.setProgram(QStringLiteral(KV17_SIM_PATH));
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(kAnswerTimeoutMs)) {
        m_error = "kv17-sim did not start: " + m_process.errorString();
        return false;
    }
    // Waits in 100 ms steps, for up to 10 s, for the first full line, and gives up early if the
    // simulator exits.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    // The first line must be a path starting with '/'. Anything else, or no line at all, counts as
    // a failed start.
    if (!line.startsWith('/')) {
        m_error = "kv17-sim gave no terminal path";
        return false;
    }
    m_terminal = line;
    if (log == Log::Kept) {
        // The file is kept open so that log() reads only what was appended since its last call.
        m_log.setFileName(logPath());
        if (!m_log.open(QIODevice::ReadOnly)) {
            m_error = "cannot read the simulator's log " + logPath();
            return false;
        }
    }
    return true;
}

void SimulatorProcess::command(const QByteArray &line)
{
    m_process.write(line + '\n');
    // Blocks until the line is written, for up to 5 s, so the answer that follows belongs to this
    // command.
    m_process.waitForBytesWritten(kAnswerTimeoutMs);
}

std::optional<QString> SimulatorProcess::ask(const QByteArray &line)
{
    command(line);
    // Expects exactly one answer line, and returns nullopt if none comes within 5 s or the
    // simulator exits. Only state and stats print such a line.
    QDeadlineTimer deadline(kAnswerTimeoutMs);
    while (!m_process.canReadLine() && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine())
        return std::nullopt;
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

std::optional<SimulatorProcess::Counters> SimulatorProcess::stats()
{
    const std::optional<QString> answer = ask("stats");
    if (!answer)
        return std::nullopt;
    Counters counters;
    // Each key=value word becomes an entry: "queries=3" gives queries 3.0. Words without '=', or
    // that start with it, are skipped.
    for (const QString &word : answer->split(' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = word.indexOf('=');
        if (equals > 0)
            counters.insert(word.left(equals), word.mid(equals + 1).toDouble());
    }
    return counters;
}

std::optional<QString> SimulatorProcess::state()
{
    std::optional<QString> answer = ask("state");
    // An answer of any length other than 30, one character per input, counts as no answer.
    if (!answer || answer->size() != 30)
        return std::nullopt;
    return answer;
}

QStringList SimulatorProcess::log() const
{
    if (!m_log.isOpen())
        return m_logEntries;
    // A trailing part with no newline is kept for the next call. Each full line loses its leading
    // seconds field, so "0.012 rx 0x21" becomes "rx 0x21".
    m_partialLogLine += m_log.readAll();
    qsizetype end = 0;
    while ((end = m_partialLogLine.indexOf('\n')) >= 0) {
        const QByteArray line = m_partialLogLine.left(end);
        m_partialLogLine.remove(0, end + 1);
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            m_logEntries << QString::fromUtf8(line.mid(space + 1));
    }
    return m_logEntries;
}

std::vector<SimulatorProcess::SentByte> SimulatorProcess::sentBytes() const
{
    std::vector<SentByte> sent;
    // Opens the file afresh and reads it from the start, independent of where log() has read to.
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return sent;
    // The start line gives the boot clock at the log's time 0.
    const QList<QByteArray> start = file.readLine().trimmed().split(' ');
    const qsizetype clock = start.indexOf("boot");
    if (clock < 0 || clock + 1 >= start.size())
        return sent;
    // Send times become boot-clock seconds, the origin plus the log's seconds since start, so they
    // compare with the program's stamps.
    const double origin = start.at(clock + 1).toDouble();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line without a newline may still be being written, so reading stops there.
        if (!line.endsWith('\n'))
            break;
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() >= 3 && words.at(1) == "tx")
            sent.push_back(
                SentByte{origin + words.at(0).toDouble(), words.at(2).toInt(nullptr, 16)});
    }
    return sent;
}

QStringList SimulatorProcess::received() const
{
    QStringList bytes;
    // Entries carry no time, so two identical receptions are counted once.
    for (const QString &entry : log())
        if (entry.startsWith("rx ") && !bytes.contains(entry))
            bytes << entry;
    return bytes;
}

qsizetype SimulatorProcess::countStartingWith(const QString &prefix) const
{
    qsizetype count = 0;
    for (const QString &entry : log())
        count += entry.startsWith(prefix) ? 1 : 0;
    return count;
}

bool SimulatorProcess::kill()
{
    m_process.kill();
    // SIGKILL cannot be caught, so the simulator writes no stop line.
    return m_process.waitForFinished(kAnswerTimeoutMs);
}

bool SimulatorProcess::quit()
{
    command("quit");
    // The 10 s wait is longer than the simulator's 5 s drain after quit.
    return m_process.waitForFinished(kEndTimeoutMs);
}
