// Publisher: turns the port session's events into MQTT messages. It keeps the
// latest known state of every input and whether the module's link is live, so
// that each connection to the broker starts with the whole truth, and it
// queues the change events while the broker is away (up to a bound, counting
// the rest). It never waits for the broker: the module is read at its own
// pace whatever happens to the network.
#pragma once

#include "BrokerConnection.h"
#include "DaemonConfig.h"
#include "Messages.h"

#include <InputEvents.h>

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <optional>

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

    Publisher(const DaemonConfig &config, BrokerConnection &broker, QObject *parent = nullptr);

    void setQueueLimit(size_t limit) { m_queueLimit = limit; }

    // From the port session.
    void inputChanged(const kv17::InputChange &change);
    void linkEvent(const kv17::LinkEvent &event);
    // The connect and its full read are done: the link is live, and inputs
    // whose group did not answer are unknown (value(n) says which).
    template <typename ValueOf> void moduleReady(ValueOf valueOf)
    {
        std::array<bool, kInputCount> unknown{};
        for (int input = 0; input < kInputCount; ++input)
            unknown[static_cast<size_t>(input)] = valueOf(input) == kv17::InputValue::Unknown;
        moduleReady(unknown);
    }
    void moduleReady(const std::array<bool, kInputCount> &unknown);

    // From the broker connection.
    void brokerConnected();
    void messageArrived(const std::string &topic, const QByteArray &payload);

    // At the end: the status goes offline (the last will covers a crash).
    void publishOffline();

    bool moduleLive() const { return m_moduleLive; }
    size_t queuedEvents() const { return m_queue.size(); }
    uint64_t droppedEvents() const { return m_dropped; }

  private:
    void publishStatus();
    void publishDiscovery();
    void publishEvent(const kv17::InputChange &change);

    const DaemonConfig &m_config;
    BrokerConnection &m_broker;
    Messages m_messages;
    QTimer m_discoveryTimer;

    std::array<std::optional<bool>, kInputCount> m_latest{};
    bool m_moduleLive = false;
    std::deque<kv17::InputChange> m_queue;
    size_t m_queueLimit = kQueueLimit;
    uint64_t m_dropped = 0;
};

} // namespace kv17d
