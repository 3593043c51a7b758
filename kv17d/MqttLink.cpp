/*
 * Runs a libmosquitto client on a thread of its own. start() configures the client (will,
 * credentials, TLS) and starts run(). run() connects, loops until the connection ends, reports
 * why, and retries after a jittered, doubling delay until stopping is set or a refusal is final.
 * The library's callbacks run on that thread and share mutex-guarded state with publish(), flush()
 * and stop(). Whatever must reach Qt code is posted back with queued invokeMethod calls, so
 * signals are emitted on the object's own thread. At QoS 0, publish() and onPublish() together
 * track the messages that were taken but never written, so run() can report the events lost at a
 * reconnect.
 */
#include "MqttLink.h"

#include <mosquitto.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv17d {

namespace {

// Outgoing QoS 1 messages the broker may hold unacknowledged at once; enough
// that a queue sent at a reconnect flows without waiting on each round trip.
constexpr int kInFlightLimit = 1000;

// CONNACK codes of MQTT 3.1.1 that another attempt will not change.
bool isFinalRefusal(int code)
{
    // Code 3 (server unavailable) is left out, since a later attempt can succeed.
    return code == 1 /* protocol version */ || code == 2 /* client id */ ||
           code == 4 /* user name or password */ || code == 5 /* not authorised */;
}

// mosquitto_lib_init runs once per process, however many links are started.
std::once_flag g_libraryInit;

} // namespace

MqttLink::MqttLink(const BrokerSettings &settings, LastWill will, QObject *parent)
    : QObject(parent), m_settings(settings), m_will(std::move(will))
{
}

MqttLink::~MqttLink()
{
    // The client is destroyed only once the thread has ended. If stop times out, the thread may
    // still be using it, so it is left alone.
    if (stop(std::chrono::milliseconds(500)) && m_client != nullptr)
        mosquitto_destroy(m_client);
}

QString MqttLink::address() const
{
    return QString::fromStdString(m_settings.host) + ":" + QString::number(m_settings.port);
}

bool MqttLink::start(QString &error)
{
    std::call_once(g_libraryInit, [] { mosquitto_lib_init(); });
    // The clean session flag is true. this is the user data handed to every callback, which casts
    // it back.
    m_client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (m_client == nullptr) {
        error = "cannot set up the MQTT client: " + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // This tells the library that publish and subscribe calls come from a thread other than the
    // one running the loop.
    mosquitto_threaded_set(m_client, true);
    mosquitto_connect_callback_set(m_client, &MqttLink::onConnect);
    mosquitto_publish_callback_set(m_client, &MqttLink::onPublish);
    mosquitto_message_callback_set(m_client, &MqttLink::onMessage);
    mosquitto_max_inflight_messages_set(m_client, kInFlightLimit);

    // The will is retained and sent at the configured QoS, like the status it stands in for.
    int code =
        mosquitto_will_set(m_client, m_will.topic.c_str(), static_cast<int>(m_will.payload.size()),
                           m_will.payload.constData(), m_settings.qos, true);
    // A user name without a password passes null.
    if (code == MOSQ_ERR_SUCCESS && !m_settings.username.empty())
        code =
            mosquitto_username_pw_set(m_client, m_settings.username.c_str(),
                                      m_settings.password ? m_settings.password->c_str() : nullptr);
    if (code == MOSQ_ERR_SUCCESS && m_settings.tls) {
        // Empty paths are passed as null, so the library is not asked to open a file named by an
        // empty string.
        const auto orNull = [](const std::string &text) {
            return text.empty() ? nullptr : text.c_str();
        };
        // Without a CA file of its own, the broker is checked against the
        // system's authorities.
        code = mosquitto_tls_set(m_client, orNull(m_settings.caFile),
                                 m_settings.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                                 orNull(m_settings.certFile), orNull(m_settings.keyFile), nullptr);
        if (code == MOSQ_ERR_SUCCESS)
            code = mosquitto_tls_opts_set(m_client, 1, nullptr, nullptr);
    }
    if (code != MOSQ_ERR_SUCCESS) {
        error = QString("cannot set up the MQTT client: ") + mosquitto_strerror(code);
        return false;
    }
    // The thread starts only after all setup has succeeded. On failure there is no thread, so
    // stop() returns at once.
    m_thread = std::thread([this] { run(); });
    return true;
}

bool MqttLink::publish(const std::string &topic, const QByteArray &payload, bool retain)
{
    // An empty payload goes out as a null pointer with length 0.
    const int code = mosquitto_publish(
        m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
        payload.isEmpty() ? nullptr : payload.constData(), m_settings.qos, retain);
    // With QoS 1 a message handed over just as the connection drops stays in
    // the client's queue and goes out after the reconnect; with QoS 0 the
    // client refuses it once it knows, and lets go of what it had not
    // written yet at the reconnect (counted there).
    if (code == MOSQ_ERR_NO_CONN)
        return false;
    if (code != MOSQ_ERR_SUCCESS)
        return true;
    ++m_unacknowledged;
    // onPublish may run on the network thread before this lock is taken. It then counts the
    // message as written early, and this branch consumes that count instead of queueing the
    // message. Example: onPublish first raises m_writtenEarly to 1; here it drops back to 0 and
    // the deque is unchanged.
    if (m_settings.qos == 0) {
        std::lock_guard lock(m_mutex);
        if (m_writtenEarly > 0)
            --m_writtenEarly;
        else
            m_unwritten.push_back(!retain);
    }
    return true;
}

uint64_t MqttLink::takeUnwrittenEvents()
{
    std::lock_guard lock(m_mutex);
    // Only entries marked true, the events, are counted; retained states are republished after
    // each connect.
    const auto events =
        static_cast<uint64_t>(std::count(m_unwritten.begin(), m_unwritten.end(), true));
    m_unwritten.clear();
    // Both are reset together, because at a reconnect the client drops every message it had not
    // written.
    m_writtenEarly = 0;
    return events;
}

void MqttLink::subscribe(const std::string &topic)
{
    mosquitto_subscribe(m_client, nullptr, topic.c_str(), m_settings.qos);
}

void MqttLink::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The wait also ends when the thread is done, since no more acknowledgements can arrive then.
    m_wake.wait_for(lock, timeout, [this] { return m_unacknowledged <= 0 || m_threadDone; });
}

bool MqttLink::stop(std::chrono::milliseconds timeout)
{
    // A link that was never started, or already stopped, has nothing to end.
    if (!m_thread.joinable())
        return true;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Queued after whatever was published: the broker takes those first.
    mosquitto_disconnect(m_client);
    // Called from the program's thread, which owns m_connected.
    m_connected = false;
    std::unique_lock lock(m_mutex);
    if (!m_wake.wait_for(lock, timeout, [this] { return m_threadDone; }))
        return false; // a connect that hangs on the network
    lock.unlock();
    m_thread.join();
    return true;
}

bool MqttLink::stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool MqttLink::waitBeforeRetry(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    // Returns true when the whole delay passed, and false when stop() woke it, which ends run().
    return !m_wake.wait_for(lock, delay, [this] { return m_stopping; });
}

void MqttLink::run()
{
    std::chrono::milliseconds delay = kFirstRetry;
    bool first = true;
    while (!stopping()) {
        {
            std::lock_guard lock(m_mutex);
            // After the attempt, -1 means no CONNACK came, 0 means accepted, and a positive value
            // is the broker's refusal code.
            m_connackCode = -1;
        }
        if (!first) {
            // The reconnect drops the QoS 0 messages the last connection did
            // not write; the publisher counts the events among them.
            if (const uint64_t lost = takeUnwrittenEvents(); lost > 0)
                QMetaObject::invokeMethod(
                    this, [this, lost] { emit eventsLost(lost); }, Qt::QueuedConnection);
        }
        // The first attempt connects with the host settings; later attempts reuse them through
        // reconnect.
        int code = first ? mosquitto_connect(m_client, m_settings.host.c_str(), m_settings.port,
                                             m_settings.keepAliveSeconds)
                         : mosquitto_reconnect(m_client);
        // errno is saved at once, because later calls may overwrite it before a MOSQ_ERR_ERRNO
        // reason is built.
        const int connectErrno = errno;
        first = false;
        bool accepted = false;
        if (code == MOSQ_ERR_SUCCESS) {
            bool disconnectSent = false;
            // The loop runs until mosquitto_loop reports anything but success. When stopping, a
            // disconnect is sent just once, so the loop ends.
            while (code == MOSQ_ERR_SUCCESS) {
                if (!disconnectSent && stopping()) {
                    mosquitto_disconnect(m_client);
                    disconnectSent = true;
                }
                code = mosquitto_loop(m_client, kLoopTimeoutMs, 1);
            }
            std::lock_guard lock(m_mutex);
            accepted = m_connackCode == 0;
        }
        if (stopping())
            break;
        int connack = 0;
        {
            std::lock_guard lock(m_mutex);
            connack = m_connackCode;
        }
        QString reason;
        // The CONNACK code is checked first, since a refusal explains the failure better than the
        // loop's return code.
        if (connack == 4 || connack == 5)
            reason = "the broker refused the user name or password (or the user may not connect)";
        else if (connack > 0)
            reason =
                QString("the broker refused the connection: ") + mosquitto_connack_string(connack);
        else if (code == MOSQ_ERR_TLS)
            reason = "the TLS handshake failed: the broker's certificate was not trusted "
                     "(ca_file), did not name the host, or the broker refused ours";
        else if (code == MOSQ_ERR_ERRNO)
            reason = QString::fromLocal8Bit(std::strerror(connectErrno));
        else if (accepted)
            reason = "the connection was lost";
        else
            reason = mosquitto_strerror(code);

        // A refusal is final only before the first successful connection. A wrong password at
        // start-up emits refused() and ends the thread; the same refusal after a connection has
        // been made emits connectionLost() and retries.
        const bool final = !m_everConnected && (code == MOSQ_ERR_TLS || isFinalRefusal(connack));
        QMetaObject::invokeMethod(
            this,
            [this, reason, final] {
                m_connected = false;
                if (final)
                    emit refused(reason);
                else
                    emit connectionLost(reason);
            },
            Qt::QueuedConnection);
        if (final)
            break;
        // A connection that was accepted resets the back-off, so a dropped session retries
        // quickly.
        if (accepted)
            delay = kFirstRetry;
        // The jitter factor is between 0.8 and 1.2, so a delay of 1000 ms waits 800 to 1200 ms.
        // The delay grows 250, 500, 1000, 2000 and then stays at 4000.
        const double jitter = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
        if (!waitBeforeRetry(std::chrono::milliseconds(
                static_cast<long>(static_cast<double>(delay.count()) * jitter))))
            break;
        delay = std::min(delay * 2, kLongestRetry);
    }
    {
        std::lock_guard lock(m_mutex);
        // Setting this under the mutex and notifying wakes both flush() and stop().
        m_threadDone = true;
    }
    m_wake.notify_all();
}

void MqttLink::onConnect(mosquitto *, void *self, int code)
{
    auto *link = static_cast<MqttLink *>(self);
    {
        std::lock_guard lock(link->m_mutex);
        // Stored for run() to read once the loop has ended.
        link->m_connackCode = code;
    }
    if (code != 0)
        return;
    link->m_everConnected = true;
    QMetaObject::invokeMethod(
        link,
        [link] {
            // Set inside the queued call so that only the program's thread writes m_connected.
            link->m_connected = true;
            emit link->connected();
        },
        Qt::QueuedConnection);
}

void MqttLink::onPublish(mosquitto *, void *self, int)
{
    // QoS 0: the message is written; QoS 1: the broker has acknowledged it.
    auto *link = static_cast<MqttLink *>(self);
    {
        std::lock_guard lock(link->m_mutex);
        --link->m_unacknowledged;
        // At QoS 0 a write is paired with the oldest noted message. If publish() has not noted it
        // yet, it is counted as written early.
        if (link->m_settings.qos == 0) {
            if (link->m_unwritten.empty())
                ++link->m_writtenEarly;
            else
                link->m_unwritten.pop_front();
        }
    }
    link->m_wake.notify_all();
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *link = static_cast<MqttLink *>(self);
    // Topic and payload are copied, since the queued lambda runs later on the object's thread.
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    QMetaObject::invokeMethod(
        link, [link, topic, payload] { emit link->messageArrived(topic, payload); },
        Qt::QueuedConnection);
}

} // namespace kv17d
