// DaemonConfig: kv17d's settings for one port, read from its configuration
// file (/etc/kv17/kv17d.conf by default). Every mistake is found before
// anything is connected and comes back as one line naming the file and the
// line; the password is read from its file here and is never part of a
// message.
#pragma once

#include "WebConfig.h"
#include "modbus/ModbusSettings.h"

#include <array>
#include <optional>
#include <string>

namespace kv17d {

inline constexpr int kInputCount = 30;

struct BrokerSettings
{
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string username;
    std::optional<std::string> password; // never printed or logged
    bool tls = false;
    std::string caFile; // empty: the system's certificate authorities
    std::string certFile;
    std::string keyFile;
    int qos = 1;
    int keepAliveSeconds = 30;
};

struct DaemonConfig
{
    std::string path;
    int port = 0;      // 0 to 3 for COM1 to COM4
    bool mqtt = false; // [broker] is given: publish to it
    BrokerSettings broker;
    std::string prefix = "kv17";
    std::string discovery = "homeassistant";    // empty: no Home Assistant discovery
    std::string module;                         // unique in the plant
    bool reconnect = true;                      // connect again when the device comes back
    std::array<std::string, kInputCount> names; // "Input n" where none is given
    std::optional<ModbusSettings> modbus;       // [modbus] is given: serve Modbus TCP
    std::optional<WebSettings> web;             // [web]: kv17d's own web server
};

struct ConfigError
{
    std::string file;
    int line = 0; // 0 when the problem is with the file as a whole
    std::string message;

    // "kv17d: FILE:LINE: message", as printed.
    std::string text() const;
};

// What the configuration depends on besides its file.
struct ConfigEnvironment
{
    std::string hostName;             // for the default module id
    std::string credentialsDirectory; // $CREDENTIALS_DIRECTORY under systemd, else empty
};

// The name under which the systemd unit hands kv17d the broker's password.
inline constexpr const char *kPasswordCredential = "kv17d-mqtt-password";

std::optional<DaemonConfig> loadConfig(const std::string &path, int port,
                                       const ConfigEnvironment &environment, ConfigError &error);
// The same on text already read, for tests; files named in it are still read.
std::optional<DaemonConfig> parseConfig(const std::string &path, const std::string &text, int port,
                                        const ConfigEnvironment &environment, ConfigError &error);

// A module id from a host name: lower case, with anything but letters,
// digits, '-' and '_' turned into '-'.
std::string moduleIdFromHostName(const std::string &hostName);
bool isValidModuleId(const std::string &id);
// A topic prefix: UTF-8 text, not empty, no empty level, no blank or control
// character, no wildcard (+ #) and no $.
bool isValidTopicPrefix(const std::string &prefix);

} // namespace kv17d
