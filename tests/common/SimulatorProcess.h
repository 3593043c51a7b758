// SimulatorProcess: a kv17-sim started for one test, with its log in a
// temporary folder. Gives the terminal path, sends commands, reads the log,
// and ends the simulator the way a module leaves the line. Used by the
// end-to-end and fault tests.
#pragma once

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class SimulatorProcess
{
  public:
    ~SimulatorProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the simulator and waits for the terminal's path on its first line.
    bool start(const QStringList &options)
    {
        m_process.setProgram(QStringLiteral(KV17_SIM_PATH));
        m_process.setArguments(QStringList{"--log", logPath()} + options);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        if (!m_process.canReadLine())
            return false;
        m_terminal = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return m_terminal.startsWith('/');
    }

    QString terminal() const { return m_terminal; }
    QString logPath() const { return m_dir.filePath("sim.log"); }

    void command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(5000);
    }

    // Ends the simulator with SIGKILL: the terminal goes away at once, with
    // no goodbye, as when the module is unplugged.
    bool kill()
    {
        m_process.kill();
        return m_process.waitForFinished(5000);
    }

    // Ends the simulator with its quit command.
    bool quit()
    {
        command("quit");
        return m_process.waitForFinished(10000);
    }

    // Log lines without their time stamps, e.g. "rx 0x20", "peer closed".
    QStringList log() const
    {
        QFile file(logPath());
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                lines << QString::fromUtf8(line.mid(space + 1));
        }
        return lines;
    }

    qsizetype count(const QString &entry) const { return log().count(entry); }

  private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_terminal;
};
