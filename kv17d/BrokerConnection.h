// BrokerConnection: what the publisher needs of its way to the MQTT broker.
// MqttLink is the real one over libmosquitto; the publisher's tests put a
// recording fake in its place.
#pragma once

#include <QByteArray>

#include <string>

namespace kv17d {

class BrokerConnection
{
  public:
    virtual ~BrokerConnection() = default;

    // Whether the broker has accepted the connection and it still stands, as
    // far as the program's thread has been told.
    virtual bool isConnected() const = 0;
    // Hands one message to the broker, with the configured quality of service.
    // False when the connection turned out to be down and the message was not
    // taken: it is for the caller to hand it again after the next connection.
    virtual bool publish(const std::string &topic, const QByteArray &payload, bool retain) = 0;
    virtual void subscribe(const std::string &topic) = 0;
};

} // namespace kv17d
