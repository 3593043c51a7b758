/*
 * Wraps a libmosquitto client whose network loop runs on its own thread. start connects, the
 * connect callback subscribes, the subscribe callback marks the client subscribed, and the message
 * callback appends each message to a list. The callbacks run on that thread while the query
 * methods run on the caller's, so the flag and the list are touched only under the mutex. stop
 * joins the thread before the client is destroyed.
 */
#include "MqttSubscriber.h"

#include <mosquitto.h>

#include <QDeadlineTimer>
#include <QThread>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kKeepAliveSeconds = 30;

} // namespace

MqttSubscriber::~MqttSubscriber()
{
    stop();
}

bool MqttSubscriber::start(int port, const QString &topic)
{
    Options options;
    options.topic = topic;
    return start(port, options);
}

bool MqttSubscriber::start(int port, const Options &options)
{
    stop();
    mosquitto_lib_init();
    m_options = options;
    const QByteArray id = options.persistentId.toUtf8();
    // Without a persistent id, the library picks a client id and asks for a clean session. With
    // one, the broker keeps the session and its queued QoS 1 messages across disconnects.
    m_client = id.isEmpty() ? mosquitto_new(nullptr, true, this)
                            : mosquitto_new(id.constData(), false, this);
    if (m_client == nullptr)
        return false;
    mosquitto_connect_callback_set(m_client, &MqttSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_client, &MqttSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_client, &MqttSubscriber::onMessage);
    // Reconnect every second with no growing delay, so a restarted broker is found quickly.
    mosquitto_reconnect_delay_set(m_client, 1, 1, false);
    if (!options.username.isEmpty())
        mosquitto_username_pw_set(m_client, options.username.toUtf8().constData(),
                                  options.password.toUtf8().constData());
    if (!options.caFile.isEmpty() &&
        mosquitto_tls_set(m_client, options.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                          nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        return false;
    // Under TLS the broker is reached by name rather than by address.
    const char *host = options.caFile.isEmpty() ? "127.0.0.1" : "localhost";
    if (mosquitto_connect_async(m_client, host, port, kKeepAliveSeconds) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
        return false;
    QDeadlineTimer deadline(kStartTimeoutMs);
    // Polls every 5 ms for up to 10 s; the result is false if the subscription was not
    // acknowledged by then.
    while (!isSubscribed() && !deadline.hasExpired())
        QThread::msleep(5);
    return isSubscribed();
}

void MqttSubscriber::stop()
{
    if (m_client == nullptr)
        return;
    mosquitto_disconnect(m_client);
    // Waits for the network thread to end, so no callback runs once the client is destroyed.
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
    m_client = nullptr;
    std::lock_guard lock(m_mutex);
    m_subscribed = false;
}

bool MqttSubscriber::isSubscribed() const
{
    std::lock_guard lock(m_mutex);
    return m_subscribed;
}

void MqttSubscriber::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // QoS 1, and no message id is kept.
    mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(),
                      static_cast<int>(payload.size()), payload.constData(), 1, retain);
}

QList<ReceivedMessage> MqttSubscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

QList<ReceivedMessage> MqttSubscriber::messagesOn(const QString &topic) const
{
    QList<ReceivedMessage> found;
    std::lock_guard lock(m_mutex);
    for (const ReceivedMessage &message : m_messages)
        if (message.topic == topic)
            found.append(message);
    return found;
}

std::optional<QByteArray> MqttSubscriber::last(const QString &topic) const
{
    std::lock_guard lock(m_mutex);
    // Scans from the newest message, so the latest payload on the topic wins.
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (it->topic == topic)
            return it->payload;
    return std::nullopt;
}

qsizetype MqttSubscriber::countStartingWith(const QString &prefix) const
{
    std::lock_guard lock(m_mutex);
    qsizetype count = 0;
    for (const ReceivedMessage &message : m_messages)
        count += message.topic.startsWith(prefix) ? 1 : 0;
    return count;
}

qsizetype MqttSubscriber::total() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

void MqttSubscriber::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

void MqttSubscriber::onConnect(mosquitto *client, void *self, int code)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    // Runs on every successful connect, reconnects included, so the subscription is renewed after
    // a broker restart; QoS 1.
    if (code == 0)
        mosquitto_subscribe(client, nullptr, subscriber->m_options.topic.toUtf8().constData(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    std::lock_guard lock(subscriber->m_mutex);
    // Set on the first acknowledgement and cleared only by stop.
    subscriber->m_subscribed = true;
}

void MqttSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    ReceivedMessage received;
    // Both clocks are recorded: steady for measuring delays, system for wall time. The message is
    // built before the lock is taken.
    received.arrived = std::chrono::steady_clock::now();
    received.arrivedWall = std::chrono::system_clock::now();
    received.topic = QString::fromUtf8(message->topic);
    received.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    received.retained = message->retain;
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_messages.append(std::move(received));
}
