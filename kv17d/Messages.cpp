/*
 * Builds what kv17d publishes: topics made from the configured prefix, module and discovery names,
 * and compact JSON payloads for an input event, a count of dropped events and one binary sensor's
 * discovery config. An InputChange carries a zero-based input, which event() shifts to one-based
 * before any name or payload uses it. The other methods take the one-based number directly. Times
 * are written by isoTime as UTC with milliseconds.
 */
#include "Messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>

#ifndef KV17_VERSION
#error "KV17_VERSION must be defined by the build"
#endif

namespace kv17d {

namespace {

constexpr const char *kModel = "kv17 30-input module";
constexpr const char *kSupportUrl = "https://github.com/kv17/kv17";

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

std::string Messages::inputTopic(int input) const
{
    return moduleTopic() + "/input/" + std::to_string(input);
}

std::string Messages::statusTopic() const
{
    return moduleTopic() + "/status";
}

std::string Messages::eventTopic() const
{
    return moduleTopic() + "/event";
}

std::string Messages::discoveryTopic(int input) const
{
    return m_config.discovery + "/binary_sensor/" + m_config.module + "/input" +
           std::to_string(input) + "/config";
}

std::string Messages::discoveryStatusTopic() const
{
    return m_config.discovery + "/status";
}

QByteArray Messages::event(const kv17::InputChange &change) const
{
    // A change on input 0 becomes input 1 here, and name(1) then reads names[0].
    const int input = change.input + 1;
    QJsonObject object{
        {"input", input},
        {"name", fromStd(name(input))},
        {"state", change.on ? kStateOn : kStateOff},
        {"source", change.source == kv17::ChangeSource::FullRead ? "full read" : "report"},
        {"time", fromStd(isoTime(change.stamp.wall))},
        // Exact in a double up to 2^53, far beyond any run.
        {"sequence", static_cast<double>(change.stamp.sequence)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray Messages::dropped(uint64_t count, std::chrono::system_clock::time_point when)
{
    // QJsonObject holds numbers as double, so the count is converted to double.
    QJsonObject object{{"dropped", static_cast<double>(count)}, {"time", fromStd(isoTime(when))}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray Messages::discoveryConfig(int input) const
{
    const QString module = fromStd(m_config.module);
    // The device object is the same for every input, so each input's sensor is grouped under one
    // device keyed by the module name.
    const QJsonObject device{
        {"identifiers", QJsonArray{"kv17_" + module}},
        {"name", "kv17 " + module},
        {"model", kModel},
        {"sw_version", KV17_VERSION},
    };
    const QJsonObject origin{
        {"name", "kv17d"},
        {"sw_version", KV17_VERSION},
        {"support_url", kSupportUrl},
    };
    // unique_id differs only by the input number, for example "_input7" for input 7, which keeps
    // each sensor distinct under the same device.
    const QJsonObject config{
        {"name", fromStd(name(input))},
        {"unique_id", "kv17_" + module + "_input" + QString::number(input)},
        {"state_topic", fromStd(inputTopic(input))},
        {"payload_on", kStateOn},
        {"payload_off", kStateOff},
        {"availability_topic", fromStd(statusTopic())},
        {"payload_available", kOnline},
        {"payload_not_available", kOffline},
        {"device", device},
        {"origin", origin},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

std::string isoTime(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // duration_cast truncates toward zero, so a time before the epoch gives a negative remainder.
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    auto seconds = static_cast<std::time_t>(milliseconds.count() / 1000);
    auto fraction = milliseconds.count() % 1000;
    // Borrowing a second keeps the fraction in 0 to 999. For example, -1500 ms first gives -1 s
    // and -500, which this step turns into -2 s and 500.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm utc = {};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(fraction));
    return text;
}

} // namespace kv17d
