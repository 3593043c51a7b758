// WebServer: kv17d's HTTP server on libmicrohttpd, with one internal polling
// thread (epoll). It serves the page, /api/states, /events and /metrics from
// a WebHub and never touches the port or the engine's thread: the engine
// writes the hub and wakes the streams, which each read the hub's ring at
// their own pace.
#pragma once

#include "WebConfig.h"
#include "WebHub.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace kv17d::web {

class WebServer
{
  public:
    // A stream sends a comment line when it has sent nothing for this long.
    static constexpr int kHeartbeatSeconds = 15;
    // A connection with no traffic for this long is closed (not a stream
    // waiting for events: its heartbeat is traffic).
    static constexpr unsigned kIdleTimeoutSeconds = 30;
    static constexpr unsigned kConnectionLimit = 1000;

    WebServer(const WebSettings &settings, WebHub &hub);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // What / and its files serve, by path.
    void addFile(const std::string &path, const std::string &contentType, std::string body);
    // Binds and starts the server's thread; false with the reason
    // ("cannot listen on ADDRESS: REASON") when it cannot.
    bool start(std::string &error);
    void stop();

    // Any thread: every stream waiting for frames looks at the ring again.
    void wake();

    struct Stream;

  private:
    struct File
    {
        std::string type;
        std::string body;
    };
    friend struct Callbacks;
    int respond(MHD_Connection *connection, const std::string &url, const std::string &method);
    bool authorised(MHD_Connection *connection) const;
    int openStream(MHD_Connection *connection);
    std::string serverMetrics();
    void heartbeats();

    const WebSettings &m_settings;
    WebHub &m_hub;
    std::map<std::string, File> m_files;
    std::string m_certificate;
    std::string m_key;
    MHD_Daemon *m_daemon = nullptr;
    int m_socket = -1;

    std::mutex m_streamsMutex;
    std::list<Stream *> m_streams;
    std::atomic<uint64_t> m_streamsDropped{0};
    std::atomic<uint64_t> m_requests{0};
    std::atomic<uint64_t> m_refused{0};

    std::mutex m_heartbeatMutex;
    std::condition_variable m_heartbeatWake;
    bool m_stopping = false;
    std::thread m_heartbeat;
};

} // namespace kv17d::web
