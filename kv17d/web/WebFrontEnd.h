// WebFrontEnd: kv17d's web server fed from the port session. It listens to
// the session's signals on the engine's thread, writes what they say into the
// hub (a short lock, never a wait on a client) and wakes the server's streams.
#pragma once

#include "DaemonConfig.h"
#include "Messages.h"
#include "WebHub.h"
#include "WebServer.h"

#include <PortSession.h>

#include <QObject>

#include <memory>

namespace kv17d::web {

class WebFrontEnd final : public QObject
{
    Q_OBJECT

  public:
    WebFrontEnd(const DaemonConfig &config, kv17::PortSession &session,
                QObject *parent = nullptr);
    ~WebFrontEnd() override;

    // Binds and serves; false with the reason when it cannot listen.
    bool start(std::string &error);
    void stop();
    std::string address() const;

  private:
    void onChange(const kv17::InputChange &change);
    void onLink();

    const DaemonConfig &m_config;
    kv17::PortSession &m_session;
    Messages m_messages;
    WebHub m_hub;
    WebServer m_server;
};

} // namespace kv17d::web
