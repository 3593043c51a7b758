/*
 * Runs a mosquitto process for tests. start writes a configuration into the object's temporary
 * folder, launches the broker, and polls the loopback port until it accepts a connection or the
 * process exits. The port is taken once by freePort and then reused. Because of that, and because
 * the persistence folder outlives stop, a restart looks to clients like a real broker restart.
 */
#include "MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kPollMs = 20;

sockaddr_in loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

int MosquittoBroker::freePort()
{
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket
    // is closed at once, and 0 means no port was found.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool MosquittoBroker::accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    // A successful TCP connect is taken as the broker listening.
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

int MosquittoBroker::port()
{
    if (m_port == 0)
        m_port = freePort();
    return m_port;
}

bool MosquittoBroker::start(const Options &options)
{
    // Stopping first lets start also serve as restart.
    stop();
    m_options = options;
    QByteArray config;
    // Global settings, so the allow_anonymous and password lines below apply to the listener.
    config += "per_listener_settings false\n";
    config += "listener " + QByteArray::number(port()) + " 127.0.0.1\n";
    if (!options.certFile.isEmpty()) {
        config += "cafile " + options.caFile.toLocal8Bit() + "\n";
        config += "certfile " + options.certFile.toLocal8Bit() + "\n";
        config += "keyfile " + options.keyFile.toLocal8Bit() + "\n";
    }
    if (options.passwordFile.isEmpty()) {
        config += "allow_anonymous true\n";
    } else {
        config += "allow_anonymous false\n";
        config += "password_file " + options.passwordFile.toLocal8Bit() + "\n";
    }
    // Root keeps root rather than dropping to the user mosquitto, who could
    // not read the test's folder.
    config += "user root\n";
    if (options.persistence) {
        config += "persistence true\n";
        // The folder is inside the temporary folder, which stop leaves in place, so retained
        // messages and sessions survive a restart.
        config += "persistence_location " + m_dir.path().toLocal8Bit() + "/\n";
    } else {
        config += "persistence false\n";
    }
    config += "log_dest file " + m_dir.filePath("mosquitto.log").toLocal8Bit() + "\n";
    config += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    QFile file(m_dir.filePath("mosquitto.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) < 0) {
        m_error = "cannot write " + file.fileName();
        return false;
    }
    file.close();

    m_process.setProgram("/usr/sbin/mosquitto");
    m_process.setArguments({"-c", file.fileName()});
    // Merged output is what the error message below reads when the broker exits early.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = "mosquitto did not start: " + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!accepts(m_port)) {
        // waitForFinished doubles as the 20 ms pause between attempts, and it ends the wait at
        // once if mosquitto has exited.
        if (deadline.hasExpired() || m_process.waitForFinished(kPollMs)) {
            m_error = "mosquitto does not listen on port " + QString::number(m_port) + ": " +
                      QString::fromLocal8Bit(m_process.readAll());
            return false;
        }
    }
    return true;
}

void MosquittoBroker::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // SIGTERM first, then SIGKILL if the process has not ended within 5 s.
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}
