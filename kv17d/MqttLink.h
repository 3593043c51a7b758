// MqttLink: kv17d's connection to the MQTT broker, a thin wrapper over
// libmosquitto, Eclipse Mosquitto's C client: packaged by Debian, kept by the
// broker's own authors, with TLS, last wills and MQTT 3.1.1/5 done, so kv17d
// writes none of the protocol itself.
//
// The network runs on a thread of its own (connect, TLS, reads, writes and
// keep-alive), with a growing back-off between attempts, so a slow or absent
// broker never holds up the program's thread where the module is read. What
// the thread learns reaches the program's thread as queued signals; publish()
// and subscribe() are called from the program's thread (libmosquitto is
// thread-safe in this mode).
#pragma once

#include "BrokerConnection.h"
#include "DaemonConfig.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace kv17d {

class MqttLink final : public QObject, public BrokerConnection
{
    Q_OBJECT

  public:
    // Back-off between connection attempts: doubles from the first to the
    // last, with a little randomness so that many instances spread out.
    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kLongestRetry{4000};
    // One pass of the network loop waits at most this long for the socket.
    static constexpr int kLoopTimeoutMs = 1000;

    struct LastWill
    {
        std::string topic;
        QByteArray payload;
    };

    MqttLink(const BrokerSettings &settings, LastWill will, QObject *parent = nullptr);
    ~MqttLink() override;
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Sets up the client and starts the network thread, which connects and
    // keeps connecting. False with the reason when the client cannot be set up.
    bool start(QString &error);
    // Waits until the broker has acknowledged what was published, or the
    // time is up. Used before the goodbye, so that it comes last.
    void flush(std::chrono::milliseconds timeout);
    // Disconnects cleanly (the last will is not sent) and ends the thread,
    // waiting for it at most timeout. False when the thread is still stuck
    // in a connect: this object must then be left alive (the process ends).
    bool stop(std::chrono::milliseconds timeout);

    bool isConnected() const override { return m_connected; }
    bool publish(const std::string &topic, const QByteArray &payload, bool retain) override;
    void subscribe(const std::string &topic) override;

    // "host:port", for messages.
    QString address() const;

  signals:
    void connected();
    // The connection ended or an attempt failed; the thread tries again.
    void connectionLost(const QString &reason);
    // The broker turned kv17d away before it was ever connected (user name or
    // password refused, the certificate not trusted): trying again will not help.
    void refused(const QString &reason);
    void messageArrived(const QString &topic, const QByteArray &payload);
    // Messages not retained (the events) that were taken at QoS 0 and never
    // written before the connection ended: the client lets them go at the
    // reconnect. Told before the reconnect's connected(). (With QoS 1 the
    // client keeps them and sends them again.)
    void eventsLost(quint64 count);

  private:
    void run();
    bool waitBeforeRetry(std::chrono::milliseconds delay);
    bool stopping();
    void reportFailure(int code, const char *when);
    uint64_t takeUnwrittenEvents();

    static void onConnect(mosquitto *client, void *self, int code);
    static void onPublish(mosquitto *client, void *self, int messageId);
    static void onMessage(mosquitto *client, void *self, const mosquitto_message *message);

    BrokerSettings m_settings;
    LastWill m_will;
    mosquitto *m_client = nullptr;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_threadDone = false;
    int m_connackCode = 0;
    std::atomic<bool> m_everConnected{false};
    // QoS 1 messages handed over and not yet acknowledged.
    std::atomic<long> m_unacknowledged{0};
    // QoS 0: whether each message taken and not yet written is an event (not
    // retained), in the order taken, which is the order the client writes
    // them in (message ids wrap, so they cannot tell); and how many were
    // written before publish() had noted them, as the network thread may.
    std::deque<bool> m_unwritten;
    size_t m_writtenEarly = 0;

    // The program's thread's view of the connection.
    bool m_connected = false;
};

} // namespace kv17d
