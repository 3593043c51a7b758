// Publisher: turns the port session's events into MQTT messages. What it
// republishes at each connection to the broker (every input's state, the
// status) it reads from the engine through a ModuleView, so that the broker
// gets the engine's truth, unknown inputs included; it queues the change
// events while the broker is away (up to a bound, counting the rest, and
// counting those the connection lost). It never waits for the broker: the
// module is read at its own pace whatever happens to the network.
#pragma once

#include "BrokerConnection.h"
#include "DaemonConfig.h"
#include "Messages.h"
#include "ModuleView.h"

#include <InputEvents.h>

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>

namespace kv17d {

class Publisher final : public QObject
{
    Q_OBJECT

  public:
    // Events kept while the broker is away; beyond it they are counted.
    static constexpr size_t kQueueLimit = 100'000;
    // Home Assistant's "online" is answered after a random delay in this
    // range, so that many modules do not all answer at once.
    static constexpr std::chrono::milliseconds kDiscoveryDelayMin{500};
    static constexpr std::chrono::milliseconds kDiscoveryDelayMax{2500};

    Publisher(const DaemonConfig &config, BrokerConnection &broker, const ModuleView &module,
              QObject *parent = nullptr);

    void setQueueLimit(size_t limit) { m_queueLimit = limit; }

    // From the port session.
    void inputChanged(const kv17::InputChange &change);
    void linkEvent(const kv17::LinkEvent &event);
    // The connect and its full read are done: the link is live, and inputs
    // whose group did not answer are unknown.
    void moduleReady();

    // From the broker connection.
    void brokerConnected();
    void messageArrived(const std::string &topic, const QByteArray &payload);
    // Events the connection had taken and lost with it (QoS 0): counted
    // with those let go while the broker was away.
    void eventsLost(uint64_t count) { m_dropped += count; }

    // At the end: the status goes offline (the last will covers a crash).
    void publishOffline();

    size_t queuedEvents() const { return m_queue.size(); }
    uint64_t droppedEvents() const { return m_dropped; }

  private:
    // Connected, as far as the connection says and no publish was refused since.
    bool brokerUp() const { return m_broker.isConnected() && !m_brokerAway; }
    bool publish(const std::string &topic, const QByteArray &payload, bool retain);
    // An input's retained state; one the broker has from this connection
    // already is not sent again unless asked (a new connection).
    void publishState(int input, const QByteArray &payload, bool again = false);
    void publishStatus();
    void publishDiscovery();
    bool publishEvent(const kv17::InputChange &change);
    void keep(const kv17::InputChange &change);

    const DaemonConfig &m_config;
    BrokerConnection &m_broker;
    const ModuleView &m_module;
    Messages m_messages;
    QTimer m_discoveryTimer;

    // What the status topic says, as last published (or to be published at
    // the next connection).
    bool m_saysOnline = false;
    // A publish was refused: the connection is down though the news has not
    // come yet; everything waits for the next connection.
    bool m_brokerAway = false;
    std::deque<kv17::InputChange> m_queue;
    // The retained state last published on this connection, per input.
    std::array<QByteArray, kInputCount> m_retained;
    size_t m_queueLimit = kQueueLimit;
    uint64_t m_dropped = 0;
};

} // namespace kv17d
