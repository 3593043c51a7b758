#include "Publisher.h"

#include <QRandomGenerator>

namespace kv17d {

Publisher::Publisher(const DaemonConfig &config, BrokerConnection &broker, const ModuleView &module,
                     QObject *parent)
    : QObject(parent), m_config(config), m_broker(broker), m_module(module), m_messages(config)
{
    m_discoveryTimer.setSingleShot(true);
    connect(&m_discoveryTimer, &QTimer::timeout, this, &Publisher::publishDiscovery);
}

bool Publisher::publish(const std::string &topic, const QByteArray &payload, bool retain)
{
    if (!brokerUp())
        return false;
    if (!m_broker.publish(topic, payload, retain))
        m_brokerAway = true;
    return !m_brokerAway;
}

void Publisher::publishState(int input, const QByteArray &payload, bool again)
{
    auto &retained = m_retained.at(static_cast<size_t>(input));
    if (!again && retained == payload)
        return;
    retained = publish(m_messages.inputTopic(input + 1), payload, true) ? payload : QByteArray();
}

void Publisher::inputChanged(const kv17::InputChange &change)
{
    if (change.input < 0 || change.input >= kInputCount)
        return;
    // The state needs no queue: the engine has it, and each connection
    // starts with it. The events are what a consumer logs.
    publishState(change.input, Messages::state(change.on));
    if (!publishEvent(change))
        keep(change);
}

void Publisher::keep(const kv17::InputChange &change)
{
    if (m_queue.size() < m_queueLimit)
        m_queue.push_back(change);
    else
        ++m_dropped;
}

void Publisher::linkEvent(const kv17::LinkEvent &event)
{
    if (event.kind == kv17::LinkEventKind::Connected)
        return; // online once the full read is done: moduleReady()
    // Every input is unknown now; the states published stay as the last
    // known ones, which the status marks unavailable.
    if (!m_saysOnline)
        return;
    m_saysOnline = false;
    publishStatus();
}

void Publisher::moduleReady()
{
    // A state published before this connect is no longer true for an input
    // whose group did not answer.
    for (int input = 0; input < kInputCount; ++input) {
        if (m_module.value(input) == kv17::InputValue::Unknown)
            publishState(input, kStateUnknown);
    }
    m_saysOnline = m_module.live();
    publishStatus();
}

void Publisher::brokerConnected()
{
    m_brokerAway = false;
    if (!m_config.discovery.empty()) {
        m_broker.subscribe(m_messages.discoveryStatusTopic());
        publishDiscovery();
    }
    for (int input = 0; input < kInputCount; ++input)
        publishState(input, Messages::state(m_module.value(input)), true);
    m_saysOnline = m_module.live();
    publishStatus();
    while (!m_queue.empty() && publishEvent(m_queue.front()))
        m_queue.pop_front();
    if (m_dropped > 0 &&
        publish(m_messages.eventTopic(),
                Messages::dropped(m_dropped, std::chrono::system_clock::now()), false))
        m_dropped = 0;
}

void Publisher::messageArrived(const std::string &topic, const QByteArray &payload)
{
    if (m_config.discovery.empty() || topic != m_messages.discoveryStatusTopic() ||
        payload != kOnline || m_discoveryTimer.isActive())
        return;
    const auto delay = QRandomGenerator::global()->bounded(
        static_cast<int>(kDiscoveryDelayMin.count()), static_cast<int>(kDiscoveryDelayMax.count()));
    m_discoveryTimer.start(delay);
}

void Publisher::publishOffline()
{
    // Closing the port has usually said it already.
    if (!m_saysOnline)
        return;
    m_saysOnline = false;
    publishStatus();
}

void Publisher::publishStatus()
{
    publish(m_messages.statusTopic(), m_saysOnline ? kOnline : kOffline, true);
}

void Publisher::publishDiscovery()
{
    if (m_config.discovery.empty())
        return;
    for (int input = 1; input <= kInputCount; ++input)
        publish(m_messages.discoveryTopic(input), m_messages.discoveryConfig(input), true);
}

bool Publisher::publishEvent(const kv17::InputChange &change)
{
    return publish(m_messages.eventTopic(), m_messages.event(change), false);
}

} // namespace kv17d
