// The tests' local zone and UTC times: TZ set for this process, and ISO 8601
// texts to and from milliseconds since 1970.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <climits>
#include <cstdint>
#include <ctime>

namespace kv17::testing {

inline int64_t utcMs(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    return time.isValid() ? time.toMSecsSinceEpoch() : INT64_MIN;
}

inline QString utcIso(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

inline void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace kv17::testing
