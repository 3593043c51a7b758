// MqttSubscriber: a real MQTT client (libmosquitto on its own thread) that
// subscribes and keeps every message with the time it arrived, for kv17d's
// tests and benchmark. It reconnects and subscribes again by itself when the
// broker comes back.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

struct mosquitto;
struct mosquitto_message;

struct ReceivedMessage
{
    QString topic;
    QByteArray payload;
    bool retained = false;
    std::chrono::steady_clock::time_point arrived;
    std::chrono::system_clock::time_point arrivedWall;
};

class MqttSubscriber
{
  public:
    struct Options
    {
        QString topic = "#";
        QString caFile; // TLS when set
        QString username;
        QString password;
        // A client id of its own and a session the broker keeps while it is
        // away, so that nothing published meanwhile is missed.
        QString persistentId;
    };

    MqttSubscriber() = default;
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // Connects to localhost:port, subscribes, and waits for the broker's
    // acknowledgement of the subscription (retained messages follow it).
    bool start(int port, const Options &options);
    bool start(int port) { return start(port, Options()); }
    bool start(int port, const QString &topic);
    void stop();
    bool isSubscribed() const;

    void publish(const QString &topic, const QByteArray &payload, bool retain = false);

    QList<ReceivedMessage> messages() const;
    QList<ReceivedMessage> messagesOn(const QString &topic) const;
    // The last payload seen on a topic, if any.
    std::optional<QByteArray> last(const QString &topic) const;
    qsizetype count(const QString &topic) const { return messagesOn(topic).size(); }
    qsizetype countStartingWith(const QString &prefix) const;
    qsizetype total() const;
    void clear();

  private:
    static void onConnect(mosquitto *client, void *self, int code);
    static void onSubscribe(mosquitto *client, void *self, int, int, const int *);
    static void onMessage(mosquitto *client, void *self, const mosquitto_message *message);

    mosquitto *m_client = nullptr;
    Options m_options;
    mutable std::mutex m_mutex;
    QList<ReceivedMessage> m_messages;
    bool m_subscribed = false;
};
