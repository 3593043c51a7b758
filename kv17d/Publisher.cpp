#include "Publisher.h"

#include <QRandomGenerator>

namespace kv17d {

Publisher::Publisher(const DaemonConfig &config, BrokerConnection &broker, QObject *parent)
    : QObject(parent), m_config(config), m_broker(broker), m_messages(config)
{
    m_discoveryTimer.setSingleShot(true);
    connect(&m_discoveryTimer, &QTimer::timeout, this, &Publisher::publishDiscovery);
}

void Publisher::inputChanged(const kv17::InputChange &change)
{
    if (change.input < 0 || change.input >= kInputCount)
        return;
    m_latest[static_cast<size_t>(change.input)] = change.on;
    if (m_broker.isConnected()) {
        m_broker.publish(m_messages.inputTopic(change.input + 1), Messages::state(change.on), true);
        publishEvent(change);
        return;
    }
    // The state needs no queue: the latest is kept above and retained once
    // the broker is back. The events are what a consumer logs.
    if (m_queue.size() < m_queueLimit)
        m_queue.push_back(change);
    else
        ++m_dropped;
}

void Publisher::linkEvent(const kv17::LinkEvent &event)
{
    if (event.kind == kv17::LinkEventKind::Connected)
        return; // online once the full read is done: moduleReady()
    const bool wasLive = m_moduleLive;
    m_moduleLive = false;
    if (wasLive && m_broker.isConnected())
        publishStatus();
}

void Publisher::moduleReady(const std::array<bool, kInputCount> &unknown)
{
    for (size_t i = 0; i < unknown.size(); ++i) {
        if (!unknown[i] || !m_latest[i])
            continue;
        // What was known before this connect is no longer true; an empty
        // retained message removes it rather than leave a stale state.
        m_latest[i].reset();
        if (m_broker.isConnected())
            m_broker.publish(m_messages.inputTopic(static_cast<int>(i) + 1), {}, true);
    }
    m_moduleLive = true;
    if (m_broker.isConnected())
        publishStatus();
}

void Publisher::brokerConnected()
{
    if (!m_config.discovery.empty()) {
        m_broker.subscribe(m_messages.discoveryStatusTopic());
        publishDiscovery();
    }
    for (size_t i = 0; i < m_latest.size(); ++i) {
        const std::string topic = m_messages.inputTopic(static_cast<int>(i) + 1);
        // An input not known has no retained state: one left by an earlier
        // run would be a guess.
        m_broker.publish(topic, m_latest[i] ? Messages::state(*m_latest[i]) : QByteArray(), true);
    }
    publishStatus();
    while (!m_queue.empty()) {
        publishEvent(m_queue.front());
        m_queue.pop_front();
    }
    if (m_dropped > 0) {
        m_broker.publish(m_messages.eventTopic(),
                         Messages::dropped(m_dropped, std::chrono::system_clock::now()), false);
        m_dropped = 0;
    }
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
    if (!m_moduleLive)
        return;
    m_moduleLive = false;
    if (m_broker.isConnected())
        publishStatus();
}

void Publisher::publishStatus()
{
    m_broker.publish(m_messages.statusTopic(), m_moduleLive ? kOnline : kOffline, true);
}

void Publisher::publishDiscovery()
{
    if (m_config.discovery.empty() || !m_broker.isConnected())
        return;
    for (int input = 1; input <= kInputCount; ++input)
        m_broker.publish(m_messages.discoveryTopic(input), m_messages.discoveryConfig(input), true);
}

void Publisher::publishEvent(const kv17::InputChange &change)
{
    m_broker.publish(m_messages.eventTopic(), m_messages.event(change), false);
}

} // namespace kv17d
