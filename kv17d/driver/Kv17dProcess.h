// Kv17dProcess: one kv17d started from a test or the benchmark, with a lock
// folder, configuration folder and configuration file of its own, and its
// ports pointed at simulators through QUARN_COMn. Nothing of the machine's
// /run/lock, ~/.config or /etc/quarn is used.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class Kv17dProcess
{
  public:
    Kv17dProcess();
    ~Kv17dProcess();
    Kv17dProcess(const Kv17dProcess &) = delete;
    Kv17dProcess &operator=(const Kv17dProcess &) = delete;

    // COMn (1 to 4) is the device at path.
    void setPort(int port, const QString &path);
    void setEnvironment(const QString &name, const QString &value);
    // Writes the configuration and starts `kv17d --config FILE COMn`.
    bool start(const QByteArray &configuration, const QString &port = "COM1");
    // A configuration with the broker on 127.0.0.1:brokerPort, the module
    // id given, and more lines after [broker]'s own.
    static QByteArray configuration(int brokerPort, const QString &module,
                                    const QByteArray &more = {});

    QProcess &process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    QString configPath() const { return m_dir.filePath("kv17d.conf"); }
    QString lockFolder() const { return m_dir.filePath("lock"); }
    // What it wrote on standard error so far.
    QString errors();
    // SIGTERM, and whether it ended within timeoutMs; status in exitCode().
    bool terminate(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }

  private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QProcessEnvironment m_environment;
    QString m_errors;
};
