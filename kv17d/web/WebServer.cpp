/*
 * Runs the HTTP side of kv17d on libmicrohttpd, on a socket it binds itself. Each request goes
 * through Callbacks::request to respond(), which checks the password and then answers from the
 * hub, from the added files, or by opening an event stream. A stream is a Stream record on
 * m_streams whose frames the library pulls through Callbacks::read. A stream with nothing to send
 * suspends its connection. wake(), the heartbeat thread and stop() resume it. m_streamsMutex
 * guards every stream's fields and the list, so the library's thread and those callers see one
 * state.
 */
#include "WebServer.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kv17d::web {

namespace {

// A stream is dropped when it is this far behind; the ring holds more.
constexpr uint64_t kStreamBacklogFrames = WebHub::kRingFrames - 64;
// Both the block size the library asks read() to fill and the rough byte limit for one refill from
// the hub.
constexpr size_t kStreamChunk = 64 * 1024;
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr int kSendBufferBytes = 32 * 1024;
constexpr const char *kRealm = "kv17d";
constexpr const char *kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The loop runs over all of a, whatever b holds, so the time depends on a's length and not on
// where the first mismatch is. A length difference starts difference at 1. For a = "abc" and b =
// "ab", the last byte is compared with 0 and the result is false.
bool equalInConstantTime(const std::string &a, const std::string &b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

void addCommonHeaders(MHD_Response *response)
{
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
}

// The body is copied into the response, so a temporary string may be passed. cache=true sends
// "no-cache", which lets the browser keep the file but revalidate it, instead of "no-store".
MHD_Result queue(MHD_Connection *connection, unsigned status, const std::string &body,
                 const char *type, bool cache = false)
{
    MHD_Response *response = MHD_create_response_from_buffer(
        body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    addCommonHeaders(response);
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Cache-Control", cache ? "no-cache" : "no-store");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

// A file that cannot be opened gives an empty string, not an error. start() reports the failure
// only when the daemon then does not start.
std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

} // namespace

// State of one open /events response, owned by the library through the callback's free routine.
// Every field is read and written under m_streamsMutex. offset is how much of pending the library
// has already taken. suspended mirrors the library's suspension so that resume is only called on a
// suspended connection. dropped makes the next read end the response with an error.
struct WebServer::Stream
{
    WebServer *server = nullptr;
    MHD_Connection *connection = nullptr;
    std::string pending; // encoded frames not yet handed to the library
    size_t offset = 0;
    uint64_t next = 0; // the ring's next frame for this stream
    bool suspended = false;
    bool heartbeatDue = false;
    bool dropped = false;
};

// Static trampolines the library calls on its own thread. They are a friend of WebServer so they
// can reach its private state.
struct Callbacks
{
    static MHD_Result request(void *cls, MHD_Connection *connection, const char *url,
                              const char *method, const char * /*version*/,
                              const char * /*uploadData*/, size_t *uploadDataSize, void **state)
    {
        auto *server = static_cast<WebServer *>(cls);
        // A body is never wanted: answer at once, and the library discards it.
        if (*state == nullptr) {
            *state = server;
            ++server->m_requests;
            return static_cast<MHD_Result>(server->respond(connection, url, method));
        }
        *uploadDataSize = 0;
        return MHD_YES;
    }

    // Hands out pending bytes in slices of at most max. It refills from the hub's ring only once
    // pending has been wholly taken, so a frame is never split between two refills.
    static ssize_t read(void *cls, uint64_t /*position*/, char *buffer, size_t max)
    {
        auto *stream = static_cast<WebServer::Stream *>(cls);
        WebServer &server = *stream->server;
        const std::lock_guard lock(server.m_streamsMutex);
        if (stream->dropped)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (stream->offset == stream->pending.size()) {
            stream->pending.clear();
            stream->offset = 0;
            // kStreamBacklogFrames is 1984. With nextIndex 3000 and next 1000, the gap of 2000
            // drops the stream before the ring can discard frames it still needs. read() failing
            // covers a next that has already left the ring.
            if (server.m_hub.nextIndex() - stream->next > kStreamBacklogFrames ||
                !server.m_hub.read(stream->next, stream->pending, kStreamChunk)) {
                // It stopped reading: it goes, and holds no one up.
                stream->dropped = true;
                ++server.m_streamsDropped;
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            // A heartbeat comment goes out only when there are no frames. Frames count as traffic
            // and clear the due flag just as well.
            if (stream->pending.empty() && stream->heartbeatDue)
                stream->pending = ": kv17d\n\n";
            stream->heartbeatDue = false;
            if (stream->pending.empty()) {
                // Nothing to send: the stream waits, without the library
                // polling it, until wake() or the heartbeat.
                stream->suspended = true;
                MHD_suspend_connection(stream->connection);
                return 0;
            }
        }
        // A refill may exceed max (up to kStreamChunk plus one frame). The remainder waits in
        // pending for the next call.
        const size_t length = std::min(max, stream->pending.size() - stream->offset);
        std::memcpy(buffer, stream->pending.data() + stream->offset, length);
        stream->offset += length;
        return static_cast<ssize_t>(length);
    }

    // Unlinks the stream under the lock before deleting it, so wake(), heartbeats() and stop()
    // never touch a freed record.
    static void free(void *cls)
    {
        auto *stream = static_cast<WebServer::Stream *>(cls);
        {
            const std::lock_guard lock(stream->server->m_streamsMutex);
            stream->server->m_streams.remove(stream);
        }
        delete stream;
    }
};

WebServer::WebServer(const WebSettings &settings, WebHub &hub) : m_settings(settings), m_hub(hub)
{
}

WebServer::~WebServer()
{
    stop();
}

void WebServer::addFile(const std::string &path, const std::string &contentType, std::string body)
{
    m_files[path] = {contentType, std::move(body)};
}

// The socket is bound here rather than by the library, so that its options (send buffer, v6-only)
// are set before the daemon takes it with MHD_OPTION_LISTEN_SOCKET.
bool WebServer::start(std::string &error)
{
    const std::string where = "cannot listen on " + m_settings.address() + ": ";
    // Room for the connection limit and more.
    struct rlimit files = {};
    // Raises the soft descriptor limit to the hard one, when the soft one is lower. The outcome is
    // not checked.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    sockaddr_storage address = {};
    socklen_t length = 0;
    if (m_settings.ipv6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(m_settings.port));
        ::inet_pton(AF_INET6, m_settings.host.c_str(), &v6->sin6_addr);
        length = sizeof *v6;
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(m_settings.port));
        ::inet_pton(AF_INET, m_settings.host.c_str(), &v4->sin_addr);
        length = sizeof *v4;
    }
    // Non-blocking because the library's epoll loop owns it. Close-on-exec so a spawned process
    // does not inherit the listening port.
    m_socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        error = where + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR lets a restart bind the port while old connections are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Each connection inherits a small send buffer: a client that stops
    // reading holds at most this much of the kernel's memory, and falls
    // behind in the ring (and is dropped) instead of in the kernel.
    const int sendBuffer = kSendBufferBytes;
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // With IPV6_V6ONLY, an IPv6 address listens for IPv6 alone and does not also take IPv4-mapped
    // connections.
    if (m_settings.ipv6)
        ::setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_socket, 256) != 0) {
        error = where + std::strerror(errno);
        ::close(m_socket);
        m_socket = -1;
        return false;
    }

    // MHD_ALLOW_SUSPEND_RESUME is required for the MHD_suspend_connection and
    // MHD_resume_connection calls that idle streams rely on.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (m_settings.https()) {
        flags |= MHD_USE_TLS;
        // Held in members rather than locals, so the pointers passed as options stay valid after
        // start() returns. std::string::data() is NUL-terminated, as in-memory PEM text needs.
        m_certificate = readFile(m_settings.certFile);
        m_key = readFile(m_settings.keyFile);
    }
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, m_socket, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 256, nullptr},
    };
    if (m_settings.https()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, m_certificate.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, m_key.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::request, this,
                                MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    // The daemon did not take the socket, so it is closed here and start() can be called again.
    if (m_daemon == nullptr) {
        error = where + (m_settings.https() ? "the web server did not start (check cert_file "
                                              "and key_file)"
                                            : "the web server did not start");
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    // Started only once the daemon is up. stop() returns early without a daemon, so it never joins
    // a thread that was not started.
    m_heartbeat = std::thread([this] { heartbeats(); });
    return true;
}

// Order matters. The heartbeat thread is joined first, so it cannot resume a connection after the
// daemon is gone. Every stream is then marked dropped and resumed, so its next read ends it, and
// only then does the daemon stop.
void WebServer::stop()
{
    if (m_daemon == nullptr)
        return;
    {
        const std::lock_guard lock(m_heartbeatMutex);
        m_stopping = true;
    }
    m_heartbeatWake.notify_all();
    m_heartbeat.join();
    {
        // Streams end; the library resumes and closes them as it stops.
        const std::lock_guard lock(m_streamsMutex);
        for (Stream *stream : m_streams) {
            stream->dropped = true;
            if (stream->suspended) {
                stream->suspended = false;
                MHD_resume_connection(stream->connection);
            }
        }
    }
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    ::close(m_socket);
    m_socket = -1;
}

// Takes only m_streamsMutex, never the hub's mutex, so the engine's thread may call it from the
// hub's wake callback after a frame.
void WebServer::wake()
{
    const std::lock_guard lock(m_streamsMutex);
    for (Stream *stream : m_streams) {
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

// wait_for returns false only when kHeartbeatSeconds pass with m_stopping still false. So the body
// runs once per period, and a notify from stop() ends the loop without marking anyone.
void WebServer::heartbeats()
{
    std::unique_lock lock(m_heartbeatMutex);
    while (!m_heartbeatWake.wait_for(lock, std::chrono::seconds(kHeartbeatSeconds),
                                     [this] { return m_stopping; })) {
        const std::lock_guard streams(m_streamsMutex);
        for (Stream *stream : m_streams) {
            stream->heartbeatDue = true;
            if (stream->suspended) {
                stream->suspended = false;
                MHD_resume_connection(stream->connection);
            }
        }
    }
}

// With no password configured, every request is let in.
bool WebServer::authorised(MHD_Connection *connection) const
{
    if (!m_settings.password)
        return true;
    char *password = nullptr;
    char *user = MHD_basic_auth_get_username_password(connection, &password);
    // The single & runs both comparisons even when the user name is wrong, so the time does not
    // show which of the two failed.
    const bool ok = user != nullptr && password != nullptr &&
                    equalInConstantTime(user, m_settings.username) &
                        equalInConstantTime(password, *m_settings.password);
    if (user != nullptr)
        MHD_free(user);
    // The password is zeroed before the library frees it, so it does not linger in freed memory.
    if (password != nullptr) {
        ::explicit_bzero(password, std::strlen(password));
        MHD_free(password);
    }
    return ok;
}

// The checks run in a fixed order: password first, so that a caller without it learns nothing of
// which paths exist; then 404; then 405 for any method but GET or HEAD; then the answer.
int WebServer::respond(MHD_Connection *connection, const std::string &url,
                       const std::string &method)
{
    if (!authorised(connection)) {
        ++m_refused;
        const std::string body = "401 a user name and password are needed\n";
        MHD_Response *response = MHD_create_response_from_buffer(
            body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
        addCommonHeaders(response);
        MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
        const MHD_Result result = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
        MHD_destroy_response(response);
        return result;
    }
    // These are the only paths served: the three built-in ones and those given to addFile(). A
    // query string is not part of url, so it does not change the match.
    const bool known = url == "/api/states" || url == "/events" || url == "/metrics" ||
                       m_files.count(url) != 0;
    if (!known)
        return queue(connection, MHD_HTTP_NOT_FOUND, "404 not found\n",
                     "text/plain; charset=utf-8");
    if (method != "GET" && method != "HEAD")
        return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "405 GET or HEAD only\n",
                     "text/plain; charset=utf-8");
    if (url == "/api/states")
        return queue(connection, MHD_HTTP_OK, m_hub.statesJson() + "\n",
                     "application/json; charset=utf-8");
    if (url == "/metrics")
        return queue(connection, MHD_HTTP_OK, m_hub.metrics() + serverMetrics(),
                     "text/plain; version=0.0.4; charset=utf-8");
    if (url == "/events")
        return openStream(connection);
    const File &file = m_files.at(url);
    return queue(connection, MHD_HTTP_OK, file.body, file.type.c_str(), true);
}

// The stream is created here and handed to the library. From the moment the response exists, its
// free callback deletes it.
int WebServer::openStream(MHD_Connection *connection)
{
    auto *stream = new Stream;
    stream->server = this;
    stream->connection = connection;
    // A client back with the id of the last change it has gets the changes
    // after it; one that missed more than the ring holds, or says nothing,
    // starts with the states.
    const char *lastId = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
    std::optional<uint64_t> resume;
    if (lastId != nullptr && *lastId != '\0') {
        char *end = nullptr;
        errno = 0;
        const unsigned long long sequence = std::strtoull(lastId, &end, 10);
        // The first-character check rejects what strtoull would otherwise accept, such as leading
        // blanks or a sign ("-1" would wrap to a huge number). "12x" fails on end. "42" asks the
        // hub for the frame after change 42.
        if (errno == 0 && end != nullptr && *end == '\0' && lastId[0] >= '0' && lastId[0] <= '9')
            resume = m_hub.after(sequence);
    }
    // Tells the browser's EventSource to reconnect after 1000 ms when the stream ends.
    stream->pending = "retry: 1000\n\n";
    if (resume) {
        stream->next = *resume;
    } else {
        // statesFrame() fills next in the same locked step as the snapshot, so no change is missed
        // or sent twice between the two.
        stream->pending += m_hub.statesFrame(stream->next);
    }
    MHD_Response *response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamChunk, &Callbacks::read,
                                          stream, &Callbacks::free);
    // No response means no free callback, so the stream is deleted here. It is not on m_streams
    // yet.
    if (response == nullptr) {
        delete stream;
        return MHD_NO;
    }
    {
        const std::lock_guard lock(m_streamsMutex);
        // Listed before the response is queued, so that a wake() from now on can reach it once
        // read() suspends it.
        m_streams.push_back(stream);
    }
    addCommonHeaders(response);
    MHD_add_response_header(response, "Content-Type", "text/event-stream; charset=utf-8");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    // Asks a reverse proxy such as nginx not to buffer the stream, so events reach the browser as
    // they happen.
    MHD_add_response_header(response, "X-Accel-Buffering", "no");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

// Prometheus text for the server's own gauges and counters, appended to the hub's lines for
// /metrics.
std::string WebServer::serverMetrics()
{
    size_t streams = 0;
    {
        const std::lock_guard lock(m_streamsMutex);
        streams = m_streams.size();
    }
    unsigned connections = 0;
    if (const MHD_DaemonInfo *info =
            MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS))
        connections = info->num_connections;
    return "# HELP kv17_web_event_streams Event streams open now.\n"
           "# TYPE kv17_web_event_streams gauge\n"
           "kv17_web_event_streams " + std::to_string(streams) + "\n"
           "# HELP kv17_web_connections HTTP connections open now.\n"
           "# TYPE kv17_web_connections gauge\n"
           "kv17_web_connections " + std::to_string(connections) + "\n"
           "# HELP kv17_web_streams_dropped_total Event streams dropped because their client "
           "fell behind.\n"
           "# TYPE kv17_web_streams_dropped_total counter\n"
           "kv17_web_streams_dropped_total " + std::to_string(m_streamsDropped.load()) + "\n"
           "# HELP kv17_web_requests_total HTTP requests received.\n"
           "# TYPE kv17_web_requests_total counter\n"
           "kv17_web_requests_total " + std::to_string(m_requests.load()) + "\n"
           "# HELP kv17_web_unauthorised_total Requests refused for a missing or wrong "
           "password.\n"
           "# TYPE kv17_web_unauthorised_total counter\n"
           "kv17_web_unauthorised_total " + std::to_string(m_refused.load()) + "\n";
}

} // namespace kv17d::web
