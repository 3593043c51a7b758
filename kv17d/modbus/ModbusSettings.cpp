/*
 * Turns the values of [modbus] into ModbusSettings. setModbusKey picks the field by key and
 * returns the expected form as an error text, or nothing on success. parseListenAddress splits a
 * listen value into host and port.
 */
#include "ModbusSettings.h"

#include "IniFile.h"

#include <QHostAddress>
#include <QString>

namespace kv17d {

bool parseListenAddress(const std::string &text, std::string &host, int &port)
{
    // The last colon separates the port, since IPv6 addresses hold colons: "[::1]:1502" splits at
    // index 5 into "[::1]" and "1502". A colon at 0 would leave an empty address, and front()
    // below needs one character.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string address = text.substr(0, colon);
    const bool bracketed = address.front() == '[';
    if (bracketed) {
        // "[]" is refused; at least one character must sit between the brackets.
        if (address.size() < 3 || address.back() != ']')
            return false;
        address = address.substr(1, address.size() - 2);
    }
    // An address of this machine's, never a name: what a name resolves to
    // can change under a running service.
    const QHostAddress parsed(QString::fromStdString(address));
    // An address with a scope id, such as a zone suffix on a link-local IPv6 address, is refused.
    if (parsed.isNull() || !parsed.scopeId().isEmpty())
        return false;
    const bool v6 = parsed.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6 != bracketed)
        return false;
    int number = 0;
    if (!parseInteger(text.substr(colon + 1), 1, 65535, number))
        return false;
    // Host and port are written only once everything parsed, so a rejected value leaves them as
    // they were; the host is kept without brackets.
    host = address;
    port = number;
    return true;
}

std::optional<std::string> setModbusKey(const std::string &key, const std::string &value,
                                        ModbusSettings &settings)
{
    if (key == "listen") {
        if (!parseListenAddress(value, settings.host, settings.port))
            return "an address and port, as 127.0.0.1:502, 0.0.0.0:502 or [::1]:1502";
    } else if (key == "unit") {
        if (!parseInteger(value, 1, 247, settings.unit))
            return "a unit id from 1 to 247";
    } else if (key == "max_clients") {
        if (!parseInteger(value, 1, 1000, settings.maxClients))
            return "a number of clients from 1 to 1000";
    } else if (key == "idle_timeout") {
        if (!parseInteger(value, 1, 86400, settings.idleTimeoutSeconds))
            return "seconds from 1 to 86400";
    } else {
        return "unknown key";
    }
    return std::nullopt;
}

} // namespace kv17d
