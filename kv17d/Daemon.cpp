/*
 * Runs one kv17d: a PortSession on the configured port, with the Modbus server, web front end and
 * MQTT publisher each built only when configured. Session signals go to the publisher, the Modbus
 * change counters and the log. start() opens the listening servers first, then the broker client,
 * then the module. stop() runs once, guarded by m_stopped. It stops the tick and the waiting,
 * closes the port, stops the servers, then flushes, publishes offline and disconnects. After
 * stop(), connectModule() does nothing, so a device coming back cannot reopen the port.
 */
#include "Daemon.h"

#include "Messages.h"

#include <cstdio>

namespace kv17d {

namespace {

constexpr std::chrono::milliseconds kFlushTimeout{250};
constexpr std::chrono::milliseconds kDisconnectTimeout{500};
constexpr int kExitRefused = 1;

// The broker's last will: the status topic with kOffline, published by the broker if the
// connection ends without a clean disconnect.
MqttLink::LastWill lastWill(const DaemonConfig &config)
{
    return {Messages(config).statusTopic(), kOffline};
}

} // namespace

Daemon::Daemon(const DaemonConfig &config, QObject *parent)
    : QObject(parent), m_config(config), m_session(m_link)
{
    // The session waits for the device and tries it again every few seconds
    // while it is there but does not open, or stayed through a loss.
    m_session.setReconnectAutomatically(config.reconnect);
    m_session.setRetryDeviceThatStayed(true);
    if (config.web)
        m_web = std::make_unique<web::WebFrontEnd>(config, m_session);
    connect(&m_session, &kv17::PortSession::linkEvent, this, &Daemon::onLinkEvent);
    // A device that comes back is connected with closeFirst set, so whatever the session still
    // holds is closed first.
    connect(&m_session, &kv17::PortSession::deviceBack, this, [this] { connectModule(true); });
    // Online once the full read is done.
    connect(&m_session, &kv17::PortSession::stateChanged, this, [this](auto state) {
        if (state == kv17::PortSession::State::Connected && m_publisher)
            m_publisher->moduleReady();
    });
    if (config.mqtt)
        setUpMqtt();
    if (config.modbus) {
        // Changes are counted only when Modbus is configured; the register map exists either way
        // but is served only then.
        connect(&m_session, &kv17::PortSession::inputChanged, this,
                [this](const kv17::InputChange &change) { m_changeCounters.count(change); });
        m_modbus = std::make_unique<ModbusServer>(*config.modbus, m_registerMap);
        connect(m_modbus.get(), &ModbusServer::note, this, [this](const QString &text) {
            log("modbus " + m_modbus->address() + ": " + text);
        });
    }

    // The tick is started only once connectTo succeeds, and it is stopped again on a Lost or
    // Closed link event.
    m_tick.setInterval(kTickInterval);
    connect(&m_tick, &QTimer::timeout, &m_session, &kv17::PortSession::tick);
}

void Daemon::setUpMqtt()
{
    m_mqtt = std::make_unique<MqttLink>(m_config.broker, lastWill(m_config));
    const ModuleView &view = *this;
    m_publisher = std::make_unique<Publisher>(m_config, *m_mqtt, view);
    Publisher *publisher = m_publisher.get();
    connect(&m_session, &kv17::PortSession::inputChanged, publisher, &Publisher::inputChanged);
    // Clearing the last broker reason lets the next loss be logged even when its reason repeats an
    // earlier one.
    connect(m_mqtt.get(), &MqttLink::connected, this, [this] {
        log("broker " + m_mqtt->address() + ": connected");
        m_lastBrokerReason.clear();
        m_publisher->brokerConnected();
    });
    connect(m_mqtt.get(), &MqttLink::connectionLost, this, &Daemon::onBrokerLost);
    connect(m_mqtt.get(), &MqttLink::refused, this, &Daemon::onRefused);
    connect(m_mqtt.get(), &MqttLink::eventsLost, publisher, &Publisher::eventsLost);
    connect(m_mqtt.get(), &MqttLink::messageArrived, this,
            [this](const QString &topic, const QByteArray &payload) {
                m_publisher->messageArrived(topic.toStdString(), payload);
            });
}

Daemon::~Daemon()
{
    stop();
}

// listenFailed tells a failed listen apart from an MQTT client that cannot be set up; in both
// cases the servers already started are stopped again.
bool Daemon::start(QString &error, bool &listenFailed)
{
    // The listening sockets first: a kv17d that cannot serve what it was
    // asked to never runs.
    listenFailed = m_modbus && !m_modbus->start(error);
    if (!listenFailed && m_web) {
        std::string problem;
        listenFailed = !m_web->start(problem);
        if (listenFailed)
            error = QString::fromStdString(problem);
    }
    if (listenFailed) {
        stopServers();
        return false;
    }
    if (m_mqtt && !m_mqtt->start(error)) {
        stopServers();
        return false;
    }
    if (m_mqtt)
        log("module " + QString::fromStdString(m_config.module) + ", publishing to " +
            m_mqtt->address() + " under " + QString::fromStdString(m_config.prefix) + "/" +
            QString::fromStdString(m_config.module));
    if (m_modbus)
        log("module " + QString::fromStdString(m_config.module) + ", Modbus TCP on " +
            m_modbus->address() + ", unit " + QString::number(m_config.modbus->unit));
    if (m_web)
        log("module " + QString::fromStdString(m_config.module) + ", web page on " +
            QString::fromStdString(m_web->address()));
    connectModule(false);
    return true;
}

void Daemon::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_tick.stop();
    m_session.stopWaiting();
    // The port first: its lock files go whatever the network does.
    m_session.close();
    stopServers();
    // Without [broker] there is no publisher either, since both are made in setUpMqtt().
    if (!m_mqtt) {
        log("stopped");
        return;
    }
    // Pending messages go out before the offline status, within the flush timeout.
    m_mqtt->flush(kFlushTimeout);
    m_publisher->publishOffline();
    log("stopped");
    if (!m_mqtt->stop(kDisconnectTimeout)) {
        // Its thread still runs a connect; the process ends around it.
        [[maybe_unused]] MqttLink *leftToTheEnd = m_mqtt.release();
    }
}

void Daemon::stopServers()
{
    if (m_modbus)
        m_modbus->stop();
    if (m_web)
        m_web->stop();
}

void Daemon::connectModule(bool closeFirst)
{
    if (m_stopped)
        return;
    // Success clears the last module reason, so the next failure of any kind is logged.
    if (m_session.connectTo(m_config.port, closeFirst)) {
        m_lastModuleReason.clear();
        m_tick.start();
        return;
    }
    // The session tries again when the device comes back, and every few
    // seconds while it is there but does not open.
    if (m_config.reconnect)
        m_session.waitForDevice();
}

void Daemon::onLinkEvent(const kv17::LinkEvent &event)
{
    if (m_publisher)
        m_publisher->linkEvent(event);
    const QString device = QString::fromStdString(event.device);
    const QString reason = QString::fromStdString(event.reason);
    switch (event.kind) {
    case kv17::LinkEventKind::Connected:
        log(portLabel() + ": connected to " + device);
        break;
    case kv17::LinkEventKind::ConnectFailed:
        // A port that stays shut is tried every few seconds; one line is enough.
        if (reason != m_lastModuleReason)
            log(portLabel() + ": cannot open " + device + ": " + reason +
                (m_config.reconnect ? "; trying again" : ""));
        // The reason is stored on every failure, so a run of identical failures logs one line.
        m_lastModuleReason = reason;
        break;
    case kv17::LinkEventKind::Lost:
        m_tick.stop();
        log(portLabel() + ": the link to the module was lost: " + reason +
            (m_config.reconnect ? "; waiting for the device" : ""));
        // The loss's reason is stored too, so a following ConnectFailed with that same reason adds
        // no second line.
        m_lastModuleReason = reason;
        break;
    case kv17::LinkEventKind::Closed:
        m_tick.stop();
        break;
    }
}

void Daemon::onBrokerLost(const QString &reason)
{
    // Repeated losses with one reason log once until a connection clears it.
    if (reason == m_lastBrokerReason)
        return;
    m_lastBrokerReason = reason;
    log("broker " + m_mqtt->address() + ": " + reason + "; trying again");
}

void Daemon::onRefused(const QString &reason)
{
    log("broker " + m_mqtt->address() + ": " + reason);
    // A refusal ends the program: stop() runs first, then finished(1) asks for exit status 1.
    stop();
    emit finished(kExitRefused);
}

void Daemon::log(const QString &text)
{
    // Each line is flushed at once, with the kv17d prefix and the text in the local 8-bit
    // encoding.
    std::fprintf(stderr, "kv17d: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString Daemon::portLabel() const
{
    return QString::fromStdString(kv17::portName(m_config.port));
}

} // namespace kv17d
