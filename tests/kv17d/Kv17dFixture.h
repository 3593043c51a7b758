// What kv17d's tests with a real broker share: the inputs as a 30-character
// string from the retained states, the simulator's clock on the wall clock,
// and the times in the simulator's log.
#pragma once

#include "MqttSubscriber.h"
#include "SimulatorProcess.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <chrono>
#include <optional>

namespace kv17dtest {

inline QString topic(const QString &module, const QString &rest)
{
    return "kv17/" + module + "/" + rest;
}

// The inputs of a module as the broker has them: 1 for ON, 0 for OFF, - for
// None (not known) or nothing, input 1 first; comparable to the simulator's state.
inline QString publishedStates(const MqttSubscriber &subscriber, const QString &module)
{
    QString states;
    for (int input = 1; input <= 30; ++input) {
        const auto last = subscriber.last(topic(module, QString("input/%1").arg(input)));
        states += !last ? '-' : *last == "ON" ? '1' : *last == "OFF" ? '0' : '-';
    }
    return states;
}

// The times of the simulator's log, in seconds since its start, of every
// line whose text (after the time) is entry.
inline QList<double> logTimes(const SimulatorProcess &sim, const QString &entry)
{
    QList<double> times;
    QFile file(sim.logPath());
    if (!file.open(QIODevice::ReadOnly))
        return times;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && line.mid(space + 1) == entry)
            times << line.left(space).toDouble();
    }
    return times;
}

// The simulator's clock on the wall clock: the wall time in milliseconds
// since the epoch of its second 0. Taken from the round trip of its state
// command (logged as it arrives) with the shortest of a few tries.
inline std::optional<double> simulatorEpochMs(SimulatorProcess &sim,
                                              double *uncertaintyMs = nullptr)
{
    using namespace std::chrono;
    std::optional<double> best;
    double bestRoundTrip = 1e9;
    for (int attempt = 0; attempt < 7; ++attempt) {
        const auto before = system_clock::now();
        if (!sim.state())
            return std::nullopt;
        const auto after = system_clock::now();
        const QList<double> times = logTimes(sim, "cmd state");
        if (times.isEmpty())
            return std::nullopt;
        const double roundTrip = duration<double, std::milli>(after - before).count();
        if (roundTrip < bestRoundTrip) {
            bestRoundTrip = roundTrip;
            const double middle =
                duration<double, std::milli>((before + (after - before) / 2).time_since_epoch())
                    .count();
            best = middle - times.last() * 1000.0;
        }
    }
    if (uncertaintyMs != nullptr)
        *uncertaintyMs = bestRoundTrip / 2;
    return best;
}

inline double isoTimeMs(const QString &text)
{
    return static_cast<double>(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch());
}

} // namespace kv17dtest
