// WebConfig: the [web] section of kv17d's configuration, kv17d's own web
// page, JSON, event stream and metrics. Read beside the rest of the file by
// DaemonConfig; a mistake comes back with its line.
#pragma once

#include <optional>
#include <string>

namespace kv17d {

struct WebSettings
{
    std::string host;     // the address as given, without brackets
    int port = 0;
    bool ipv6 = false;
    bool loopback = false;
    std::string username = "kv17";
    std::optional<std::string> password; // never printed or logged
    std::string certFile; // both or neither: HTTPS
    std::string keyFile;
    bool open = false;    // an unauthenticated page off the machine is intended

    // "127.0.0.1:8017" or "[::1]:8017", for messages.
    std::string address() const
    {
        return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
    bool https() const { return !certFile.empty(); }
};

// The name under which the systemd unit hands kv17d the web password.
inline constexpr const char *kWebPasswordCredential = "kv17d-web-password";

// "HOST:PORT" with HOST an IPv4 address, [IPv6] or localhost; false when not.
bool parseListenAddress(const std::string &text, WebSettings &web);

// One [web] entry; the message when it is wrong.
std::optional<std::string> readWebEntry(const std::string &key, const std::string &value,
                                        WebSettings &web);

} // namespace kv17d
