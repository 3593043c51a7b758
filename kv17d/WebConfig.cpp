/*
 * Parses the [web] section's entries into a WebSettings. readWebEntry checks one key and value at
 * a time and hands listen to parseListenAddress. parseListenAddress fills host, port, ipv6 and
 * loopback only once the whole address is valid, so a rejected line leaves the settings as they
 * were.
 */
#include "WebConfig.h"

#include <arpa/inet.h>
#include <charconv>

namespace kv17d {

bool parseListenAddress(const std::string &text, WebSettings &web)
{
    std::string host;
    std::string port;
    bool ipv6 = false;
    // Bracketed form: the first "]:" ends the address, so "[::1]:8017" gives host "::1" and port
    // "8017".
    if (text.starts_with("[")) {
        const size_t close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        ipv6 = true;
    } else {
        const size_t colon = text.rfind(':');
        // Exactly one colon is allowed, so a bare IPv6 address without brackets is refused.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Only the unbracketed name is mapped; "[localhost]:80" then fails inet_pton.
    if (host == "localhost" && !ipv6)
        host = "127.0.0.1";
    int number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars takes no sign or spaces, and end must reach the string's end, so "80x" or "+80"
    // fail.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 ||
        number > 65535)
        return false;
    unsigned char address[16] = {};
    if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, host.c_str(), address) != 1)
        return false;
    web.host = host;
    web.port = number;
    web.ipv6 = ipv6;
    if (ipv6) {
        static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // IPv6 counts as loopback only for ::1, and IPv4 for any 127.x.y.z.
        web.loopback = std::equal(address, address + 16, one);
    } else {
        web.loopback = address[0] == 127;
    }
    return true;
}

std::optional<std::string> readWebEntry(const std::string &key, const std::string &value,
                                        WebSettings &web)
{
    if (key == "listen") {
        if (!parseListenAddress(value, web))
            return "malformed value \"" + value +
                   "\" for \"listen\" in [web]: HOST:PORT with an IPv4 address, [IPv6 address] "
                   "or localhost, and a port from 1 to 65535";
    } else if (key == "username") {
        if (value.empty() || value.find(':') != std::string::npos)
            return std::string("malformed value for \"username\" in [web]: not empty, without ':'");
        // Control bytes are refused; bytes from 0x80 up pass.
        for (const unsigned char c : value) {
            if (c < 0x20 || c == 0x7f)
                return std::string(
                    "malformed value for \"username\" in [web]: printable characters");
        }
        web.username = value;
    } else if (key == "open") {
        // Matching is case-sensitive: "Yes" is malformed.
        if (value == "yes" || value == "on" || value == "true" || value == "1")
            web.open = true;
        else if (value == "no" || value == "off" || value == "false" || value == "0")
            web.open = false;
        else
            return "malformed value \"" + value + "\" for \"open\" in [web]: yes or no";
    } else {
        return "unknown key \"" + key + "\" in [web]";
    }
    return std::nullopt;
}

} // namespace kv17d
