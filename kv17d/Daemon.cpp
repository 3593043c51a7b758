#include "Daemon.h"

#include "Messages.h"

#include <cstdio>

namespace kv17d {

namespace {

constexpr std::chrono::milliseconds kFlushTimeout{250};
constexpr std::chrono::milliseconds kDisconnectTimeout{500};
constexpr int kExitRefused = 1;

MqttLink::LastWill lastWill(const DaemonConfig &config)
{
    return {Messages(config).statusTopic(), kOffline};
}

} // namespace

Daemon::Daemon(const DaemonConfig &config, QObject *parent)
    : QObject(parent), m_config(config), m_session(m_link),
      m_mqtt(std::make_unique<MqttLink>(config.broker, lastWill(config))),
      m_publisher(config, *m_mqtt, *this)
{
    // The session waits for the device and tries it again every few seconds
    // while it is there but does not open, or stayed through a loss.
    m_session.setReconnectAutomatically(config.reconnect);
    m_session.setRetryDeviceThatStayed(true);
    if (config.mqtt())
        connect(&m_session, &kv17::PortSession::inputChanged, &m_publisher,
                &Publisher::inputChanged);
    if (config.web)
        m_web = std::make_unique<web::WebFrontEnd>(config, m_session);
    connect(&m_session, &kv17::PortSession::linkEvent, this, &Daemon::onLinkEvent);
    connect(&m_session, &kv17::PortSession::deviceBack, this, [this] { connectModule(true); });

    connect(m_mqtt.get(), &MqttLink::connected, this, [this] {
        log("broker " + m_mqtt->address() + ": connected");
        m_lastBrokerReason.clear();
        m_publisher.brokerConnected();
    });
    connect(m_mqtt.get(), &MqttLink::connectionLost, this, &Daemon::onBrokerLost);
    connect(m_mqtt.get(), &MqttLink::refused, this, &Daemon::onRefused);
    connect(m_mqtt.get(), &MqttLink::eventsLost, &m_publisher, &Publisher::eventsLost);
    connect(m_mqtt.get(), &MqttLink::messageArrived, this,
            [this](const QString &topic, const QByteArray &payload) {
                m_publisher.messageArrived(topic.toStdString(), payload);
            });

    m_tick.setInterval(kTickInterval);
    connect(&m_tick, &QTimer::timeout, &m_session, &kv17::PortSession::tick);
}

Daemon::~Daemon()
{
    stop();
}

bool Daemon::start(QString &error)
{
    if (m_web) {
        std::string problem;
        if (!m_web->start(problem)) {
            error = QString::fromStdString(problem);
            return false;
        }
        log("module " + QString::fromStdString(m_config.module) + ", web page on " +
            QString::fromStdString(m_web->address()));
    }
    if (m_config.mqtt()) {
        if (!m_mqtt->start(error))
            return false;
        log("module " + QString::fromStdString(m_config.module) + ", publishing to " +
            m_mqtt->address() + " under " + QString::fromStdString(m_config.prefix) + "/" +
            QString::fromStdString(m_config.module));
    }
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
    if (m_web)
        m_web->stop();
    if (!m_config.mqtt()) {
        log("stopped");
        return;
    }
    m_mqtt->flush(kFlushTimeout);
    m_publisher.publishOffline();
    log("stopped");
    if (!m_mqtt->stop(kDisconnectTimeout)) {
        // Its thread still runs a connect; the process ends around it.
        [[maybe_unused]] MqttLink *leftToTheEnd = m_mqtt.release();
    }
}

void Daemon::connectModule(bool closeFirst)
{
    if (m_stopped)
        return;
    if (m_session.connectTo(m_config.port, closeFirst)) {
        m_lastModuleReason.clear();
        if (m_config.mqtt())
            m_publisher.moduleReady();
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
    if (m_config.mqtt())
        m_publisher.linkEvent(event);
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
        m_lastModuleReason = reason;
        break;
    case kv17::LinkEventKind::Lost:
        m_tick.stop();
        log(portLabel() + ": the link to the module was lost: " + reason +
            (m_config.reconnect ? "; waiting for the device" : ""));
        m_lastModuleReason = reason;
        break;
    case kv17::LinkEventKind::Closed:
        m_tick.stop();
        break;
    }
}

void Daemon::onBrokerLost(const QString &reason)
{
    if (reason == m_lastBrokerReason)
        return;
    m_lastBrokerReason = reason;
    log("broker " + m_mqtt->address() + ": " + reason + "; trying again");
}

void Daemon::onRefused(const QString &reason)
{
    log("broker " + m_mqtt->address() + ": " + reason);
    stop();
    emit finished(kExitRefused);
}

void Daemon::log(const QString &text)
{
    std::fprintf(stderr, "kv17d: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString Daemon::portLabel() const
{
    return QString::fromStdString(kv17::portName(m_config.port));
}

} // namespace kv17d
