// MosquittoBroker: Debian's mosquitto on a free loopback port with a
// configuration and data folder of its own, for kv17d's tests and benchmark.
// Stopped and started again on the same port, as a broker restart is.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class MosquittoBroker
{
  public:
    struct Options
    {
        // TLS on the listener with these files (all three, or none).
        QString caFile;
        QString certFile;
        QString keyFile;
        // Users and passwords (mosquitto_passwd's file); anonymous clients
        // are then refused.
        QString passwordFile;
        // Sessions and retained messages kept across a restart.
        bool persistence = false;
    };

    MosquittoBroker() = default;
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // A free loopback port, chosen at the first start and kept after.
    int port();
    // Starts the broker and waits until it accepts connections.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    bool restart() { return start(m_options); }
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString errorString() const { return m_error; }
    QString folder() const { return m_dir.path(); }

    // Whether something accepts TCP connections on 127.0.0.1:port.
    static bool accepts(int port);
    static int freePort();

  private:
    QTemporaryDir m_dir;
    QProcess m_process;
    Options m_options;
    int m_port = 0;
    QString m_error;
};
