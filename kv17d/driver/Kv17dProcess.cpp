/*
 * Runs one kv17d child in a temporary folder. The constructor builds its environment, and setPort
 * and setEnvironment adjust it. start writes the configuration and only then applies the
 * environment, so changes must come before start.
 */
#include "Kv17dProcess.h"

#include <QDir>
#include <QFile>

Kv17dProcess::Kv17dProcess() : m_environment(QProcessEnvironment::systemEnvironment())
{
    QDir(m_dir.path()).mkpath("lock");
    QDir(m_dir.path()).mkpath("config");
    m_environment.insert("QUARN_LOCK_DIR", lockFolder());
    m_environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    // These are paths in the temporary folder that are not created here, so neither system ports
    // nor real devices are found; setPort replaces a COMn entry with a simulator.
    m_environment.insert("QUARN_SYSTEM_CONFIG", m_dir.filePath("no-system-ports.conf"));
    // Removed so that a credentials folder from the test's own environment does not reach kv17d.
    m_environment.remove("CREDENTIALS_DIRECTORY");
    for (int port = 1; port <= 4; ++port)
        m_environment.insert(QString("QUARN_COM%1").arg(port), m_dir.filePath("no-device"));
}

Kv17dProcess::~Kv17dProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void Kv17dProcess::setPort(int port, const QString &path)
{
    m_environment.insert(QString("QUARN_COM%1").arg(port), path);
}

void Kv17dProcess::setEnvironment(const QString &name, const QString &value)
{
    m_environment.insert(name, value);
}

QByteArray Kv17dProcess::configuration(int brokerPort, const QString &module,
                                       const QByteArray &more)
{
    // For brokerPort 1883 and module "m", COM1 to COM4 get modules m, m-2, m-3 and m-4, after the
    // broker lines and more.
    return "[broker]\nhost = 127.0.0.1\nport = " + QByteArray::number(brokerPort) + "\n" + more +
           "\n[COM1]\nmodule = " + module.toUtf8() + "\n[COM2]\nmodule = " + module.toUtf8() +
           "-2\n[COM3]\nmodule = " + module.toUtf8() + "-3\n[COM4]\nmodule = " + module.toUtf8() +
           "-4\n";
}

bool Kv17dProcess::start(const QByteArray &configuration, const QString &port)
{
    QFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(configuration);
    file.close();
    m_process.setProcessEnvironment(m_environment);
    m_process.setProgram(QStringLiteral(KV17D_PATH));
    m_process.setArguments({"--config", configPath(), port});
    m_process.start();
    return m_process.waitForStarted(5000);
}

QString Kv17dProcess::errors()
{
    // readAllStandardError drains the pipe, so each read is added to what earlier calls collected.
    m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_errors;
}

bool Kv17dProcess::terminate(int timeoutMs)
{
    m_process.terminate();
    return m_process.waitForFinished(timeoutMs);
}
