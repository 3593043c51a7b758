// Daemon: one kv17d, the port session on one port and its front ends, each
// when configured: the publisher on one broker and the Modbus TCP server; and
// what a service needs around them: a tick for the session, the module
// connected again when its device comes back (and a port that would not open
// tried again every few seconds), a log line for each thing an operator
// should know, and a clean end.
#pragma once

#include "DaemonConfig.h"
#include "LibraryLineFilter.h"
#include "ModuleView.h"
#include "MqttLink.h"
#include "Publisher.h"
#include "WebFrontEnd.h"
#include "modbus/ChangeCounters.h"
#include "modbus/ModbusServer.h"
#include "modbus/RegisterMap.h"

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

    // Starts the broker connection and the Modbus server, and connects the
    // module. False with the reason when the MQTT client cannot be set up or
    // the Modbus address cannot be listened on (listenFailed true).
    bool start(QString &error, bool &listenFailed);
    // The clean end: status offline, the broker disconnected, the port closed.
    void stop();

  signals:
    // The program should end with this status.
    void finished(int status);

  private:
    // The publisher's view of the session.
    kv17::InputValue value(int input) const override { return m_session.value(input); }
    bool live() const override { return m_session.state() == kv17::PortSession::State::Connected; }

    void setUpMqtt();
    void connectModule(bool closeFirst);
    void stopServers();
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
    // it, and it is then left to the end of the process. Both null without
    // [broker].
    std::unique_ptr<MqttLink> m_mqtt;
    std::unique_ptr<Publisher> m_publisher;
    // The Modbus front end; the server is null without [modbus].
    ChangeCounters m_changeCounters;
    RegisterMap m_registerMap{*this, m_changeCounters};
    std::unique_ptr<ModbusServer> m_modbus;
    // [web]: kv17d's own web server, beside or instead of MQTT.
    std::unique_ptr<web::WebFrontEnd> m_web;
    QTimer m_tick;
    QString m_lastModuleReason;
    QString m_lastBrokerReason;
    bool m_stopped = false;
};

} // namespace kv17d
