// ModbusSettings: the [modbus] section of kv17d.conf, which turns the Modbus
// TCP server on. Read by DaemonConfig, one key at a time, so that a mistake
// names its line as every other does.
#pragma once

#include <optional>
#include <string>

namespace kv17d {

struct ModbusSettings
{
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 address, without brackets
    int port = 502;
    int unit = 1; // 0 and 255 are answered as well
    int maxClients = 32;
    int idleTimeoutSeconds = 60;
};

// Takes one "key = value" of [modbus]; what was expected when the value is
// malformed, "unknown key" when the key is not one of [modbus]'s.
std::optional<std::string> setModbusKey(const std::string &key, const std::string &value,
                                        ModbusSettings &settings);

// "HOST:PORT" or "[IPV6]:PORT" into its parts; false when malformed.
bool parseListenAddress(const std::string &text, std::string &host, int &port);

} // namespace kv17d
