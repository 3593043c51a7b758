// SimulatorLog: what the simulator's log tells kv17d-bench: its clock, and
// the state reports it sent with their times on this machine's monotonic
// clock, to measure from a report's byte to what a client receives.
#pragma once

#include "SimulatorProcess.h"

#include "../Statistics.h"

#include <QFile>

#include <optional>
#include <vector>

namespace bench {

struct SentReport
{
    int input; // 1 to 30
    bool on;
    Clock::time_point sent;
};

// The simulator's second 0 on this machine's monotonic clock, which its log's
// start line gives ("... clock S").
inline std::optional<Clock::time_point> simulatorStart(const SimulatorProcess &sim)
{
    QFile log(sim.logPath());
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray first = log.readLine().trimmed();
    const qsizetype clock = first.lastIndexOf(" clock ");
    if (!first.contains(" start ") || clock < 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = first.mid(clock + 7).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// The state reports the simulator sent after `from`, on the monotonic clock.
inline std::vector<SentReport> sentReports(const SimulatorProcess &sim, Clock::time_point start,
                                           Clock::time_point from)
{
    std::vector<SentReport> reports;
    QFile log(sim.logPath());
    if (!log.open(QIODevice::ReadOnly))
        return reports;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 3 || words[1] != "tx")
            continue;
        const int byte = words[2].mid(2).toInt(nullptr, 16);
        const Clock::time_point sent =
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(words[0].toDouble()));
        if (sent < from)
            continue;
        if (byte >= 0x81 && byte <= 0x9E)
            reports.push_back({byte - 0x80, true, sent});
        else if (byte >= 0x41 && byte <= 0x5E)
            reports.push_back({byte - 0x40, false, sent});
    }
    return reports;
}

} // namespace bench
