// Daemon: one kv17d, the port session on one port and the publisher on one
// broker, and what a service needs around them: a tick for the session, the
// module connected again when its device comes back (and a port that would
// not open tried again every few seconds), a log line for each thing an
// operator should know, and a clean end.
#pragma once

#include "DaemonConfig.h"
#include "LibraryLineFilter.h"
#include "ModuleView.h"
#include "MqttLink.h"
#include "Publisher.h"
#include "WebFrontEnd.h"

#include <Module1.h>
#include <PortSession.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace kv17d {

class Daemon final : public QObject, private ModuleView
{
    Q_OBJECT

  public:
    // The session's tick, a backstop only: the session takes bytes as they
    // arrive and sees a hang-up or a vanished device on the port's
    // descriptor at once, so an idle kv17d need not wake for it often.
    static constexpr std::chrono::milliseconds kTickInterval{5000};
    explicit Daemon(const DaemonConfig &config, QObject *parent = nullptr);
    ~Daemon() override;

    // Starts the broker connection and connects the module. False with the
    // reason when the MQTT client cannot be set up.
    bool start(QString &error);
    // The clean end: status offline, the broker disconnected, the port closed.
    void stop();

  signals:
    // The program should end with this status.
    void finished(int status);

  private:
    // The publisher's view of the session.
    kv17::InputValue value(int input) const override { return m_session.value(input); }
    bool live() const override { return m_session.state() == kv17::PortSession::State::Connected; }

    void connectModule(bool closeFirst);
    void onLinkEvent(const kv17::LinkEvent &event);
    void onBrokerLost(const QString &reason);
    void onRefused(const QString &reason);
    void log(const QString &text);
    QString portLabel() const;

    const DaemonConfig &m_config;
    Module1 m_library;
    LibraryLineFilter m_link{m_library};
    kv17::PortSession m_session;
    // Held by pointer: a network thread stuck in a connect at the end keeps
    // it, and it is then left to the end of the process.
    std::unique_ptr<MqttLink> m_mqtt;
    Publisher m_publisher;
    // [web]: kv17d's own web server, beside or instead of MQTT.
    std::unique_ptr<web::WebFrontEnd> m_web;
    QTimer m_tick;
    QString m_lastModuleReason;
    QString m_lastBrokerReason;
    bool m_stopped = false;
};

} // namespace kv17d
