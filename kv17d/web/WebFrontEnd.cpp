/*
 * Serves the web front end from the port session. The constructor registers four embedded files
 * and routes the session's signals: onChange adds each input change to the hub as an event, and
 * onLink rebuilds every input's known state whenever the session's state or link changes. The hub
 * calls the server's wake after each write so open streams pick it up. start seeds the hub before
 * the server listens.
 */
#include "WebFrontEnd.h"

#include <QFile>

#include <chrono>

#ifndef KV17_VERSION
#error "KV17_VERSION must be defined by the build"
#endif

namespace kv17d::web {

namespace {

std::string resource(const char *name)
{
    // Files come from Qt's resource system; a missing one yields an empty string, which is handed
    // to the server as is.
    QFile file(QString(":/kv17d/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

} // namespace

WebFrontEnd::WebFrontEnd(const DaemonConfig &config, kv17::PortSession &session, QObject *parent)
    : QObject(parent), m_config(config), m_session(session), m_messages(config),
      m_hub(config.module, config.names, KV17_VERSION), m_server(*config.web, m_hub)
{
    m_server.addFile("/", "text/html; charset=utf-8", resource("index.html"));
    m_server.addFile("/kv17.css", "text/css; charset=utf-8", resource("kv17.css"));
    m_server.addFile("/kv17.js", "text/javascript; charset=utf-8", resource("kv17.js"));
    m_server.addFile("/kv17.svg", "image/svg+xml", resource("kv17.svg"));
    m_hub.setWake([this] { m_server.wake(); });
    connect(&session, &kv17::PortSession::inputChanged, this, &WebFrontEnd::onChange);
    connect(&session, &kv17::PortSession::stateChanged, this, &WebFrontEnd::onLink);
    connect(&session, &kv17::PortSession::linkEvent, this, &WebFrontEnd::onLink);
}

WebFrontEnd::~WebFrontEnd()
{
    stop();
}

bool WebFrontEnd::start(std::string &error)
{
    // The hub holds the session's current link and states before any client connects.
    onLink();
    return m_server.start(error);
}

void WebFrontEnd::stop()
{
    m_server.stop();
}

std::string WebFrontEnd::address() const
{
    return (m_config.web->https() ? "https://" : "http://") + m_config.web->address() + "/";
}

void WebFrontEnd::onChange(const kv17::InputChange &change)
{
    using namespace std::chrono;
    // Wall time as milliseconds since the epoch; the hub keeps it as the input's "since" and
    // renders it through isoMs.
    const int64_t wallMs =
        duration_cast<milliseconds>(change.stamp.wall.time_since_epoch()).count();
    m_hub.change(change.input, change.on, wallMs, change.stamp.sequence,
                 m_messages.event(change).toStdString());
}

// The link and every input as the session has them, whenever its state or
// link changes: the page shows nothing the session does not vouch for.
void WebFrontEnd::onLink()
{
    std::array<WebHub::Known, kInputs> inputs;
    for (int i = 0; i < kInputs; ++i) {
        const kv17::InputValue value = m_session.value(i);
        // An unknown value leaves the optional empty, which the hub records as not known.
        if (value != kv17::InputValue::Unknown)
            inputs[static_cast<size_t>(i)].value = value == kv17::InputValue::On;
    }
    m_hub.link(m_session.linkLive(), inputs);
}

} // namespace kv17d::web
