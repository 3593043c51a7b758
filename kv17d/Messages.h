// Messages: the topics kv17d publishes on and what it puts there, in one
// place, so that the README, the manual page and the tests can be checked
// against a single source. Inputs are numbered 1 to 30 in topics and
// payloads, as on the window's indicators.
#pragma once

#include "DaemonConfig.h"

#include <InputEvents.h>

#include <QByteArray>

#include <chrono>
#include <string>

namespace kv17d {

inline constexpr const char *kOnline = "online";
inline constexpr const char *kOffline = "offline";
inline constexpr const char *kStateOn = "ON";
inline constexpr const char *kStateOff = "OFF";
// An input whose state is not known: Home Assistant's own word for unknown
// (its binary sensor shows "unknown" for it), and not OFF for anyone else.
inline constexpr const char *kStateUnknown = "None";

class Messages
{
  public:
    explicit Messages(const DaemonConfig &config) : m_config(config) {}

    // <prefix>/<module>/input/<n>: ON, OFF or None, retained.
    std::string inputTopic(int input) const;
    // <prefix>/<module>/status: online or offline, retained; also the last will.
    std::string statusTopic() const;
    // <prefix>/<module>/event: one JSON object per change, not retained.
    std::string eventTopic() const;
    // <discovery>/binary_sensor/<module>/input<n>/config, retained.
    std::string discoveryTopic(int input) const;
    // <discovery>/status, where Home Assistant says it is online.
    std::string discoveryStatusTopic() const;

    static QByteArray state(bool on) { return on ? kStateOn : kStateOff; }
    static QByteArray state(kv17::InputValue value)
    {
        return value == kv17::InputValue::Unknown ? QByteArray(kStateUnknown)
                                                  : state(value == kv17::InputValue::On);
    }
    // {"input":5,"name":"Door closed","state":"ON","source":"report",
    //  "time":"2026-01-02T03:04:05.678Z","sequence":42}
    QByteArray event(const kv17::InputChange &change) const;
    // {"dropped":N,"time":...}: events not kept while the broker was away.
    static QByteArray dropped(uint64_t count, std::chrono::system_clock::time_point when);
    // Home Assistant's discovery config of one binary sensor.
    QByteArray discoveryConfig(int input) const;

    const std::string &name(int input) const
    {
        return m_config.names[static_cast<size_t>(input - 1)];
    }

  private:
    std::string moduleTopic() const { return m_config.prefix + "/" + m_config.module; }

    const DaemonConfig &m_config;
};

// ISO 8601 in UTC with milliseconds: 2026-01-02T03:04:05.678Z.
std::string isoTime(std::chrono::system_clock::time_point when);

} // namespace kv17d
