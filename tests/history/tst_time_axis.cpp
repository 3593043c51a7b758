// TimeAxis: the step and label format for a zoom, and the ticks at whole
// local steps by the zone's rules, on the days the clocks change (Berlin's
// 29 March and 25 October 2026, Lord Howe's half-hour switch on 4 October
// 2026) and in a zone on a half hour (Kolkata, +05:30).
#include "ZoneFixture.h"

#include <TimeAxis.h>

#include <QTest>

using namespace kv17;
using namespace kv17::testing;

namespace {

constexpr double kHourSteps = 30'000; // ms a pixel: ticks an hour apart
constexpr double kDaySteps = 600'000; // ticks a day apart

} // namespace

class TimeAxisTest : public QObject
{
    Q_OBJECT

  private slots:
    void cleanup() { setZone(":UTC"); }

    void steps_data()
    {
        QTest::addColumn<double>("msPerPixel");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<QString>("format");
        QTest::newRow("closest zoom") << 0.01 << qint64(1) << "HH:mm:ss.zzz";
        QTest::newRow("200 ms") << 2.0 << qint64(200) << "HH:mm:ss.zzz";
        QTest::newRow("a second") << 10.0 << qint64(1000) << "HH:mm:ss";
        QTest::newRow("15 s") << 150.0 << qint64(15000) << "HH:mm:ss";
        QTest::newRow("2 min") << 1000.0 << qint64(120000) << "HH:mm";
        QTest::newRow("an hour") << kHourSteps << qint64(3600000) << "HH:mm";
        QTest::newRow("a day") << kDaySteps << qint64(86400000) << "yyyy-MM-dd";
        QTest::newRow("a day at the most") << 1e9 << qint64(86400000) << "yyyy-MM-dd";
    }

    void steps()
    {
        QFETCH(double, msPerPixel);
        QFETCH(qint64, step);
        QFETCH(QString, format);
        const TimeAxis axis(0, msPerPixel, 90);
        QCOMPARE(axis.stepMs(), step);
        QCOMPARE(axis.labelFormat(), format);
    }

    void ticks_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("msPerPixel");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("ticks");
        QTest::newRow("UTC, seconds")
            << QByteArray(":UTC") << 10.0 << "2026-06-01T10:00:00.250Z"
            << "2026-06-01T10:00:03Z"
            << QStringList{"2026-06-01T10:00:01Z", "2026-06-01T10:00:02Z", "2026-06-01T10:00:03Z"};
        // 02:00 to 03:00 is skipped: 01:00 CET, then 03:00 CEST.
        QTest::newRow("Berlin, hours through spring")
            << QByteArray("Europe/Berlin") << kHourSteps << "2026-03-28T23:30:00Z"
            << "2026-03-29T02:30:00Z"
            << QStringList{"2026-03-29T00:00:00Z", "2026-03-29T01:00:00Z", "2026-03-29T02:00:00Z"};
        // 01:00 CEST, 02:00 CEST, then 03:00 CET: the hour that occurs twice
        // is one stretch of two hours.
        QTest::newRow("Berlin, hours through autumn")
            << QByteArray("Europe/Berlin") << kHourSteps << "2026-10-24T22:30:00Z"
            << "2026-10-25T03:30:00Z"
            << QStringList{"2026-10-24T23:00:00Z", "2026-10-25T00:00:00Z", "2026-10-25T02:00:00Z",
                           "2026-10-25T03:00:00Z"};
        // Local midnights: the day of 23 hours.
        QTest::newRow("Berlin, days through spring")
            << QByteArray("Europe/Berlin") << kDaySteps << "2026-03-27T12:00:00Z"
            << "2026-03-31T00:00:00Z"
            << QStringList{"2026-03-27T23:00:00Z", "2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z",
                           "2026-03-30T22:00:00Z"};
        // And of 25 hours.
        QTest::newRow("Berlin, days through autumn")
            << QByteArray("Europe/Berlin") << kDaySteps << "2026-10-24T12:00:00Z"
            << "2026-10-27T00:00:00Z"
            << QStringList{"2026-10-24T22:00:00Z", "2026-10-25T23:00:00Z", "2026-10-26T23:00:00Z"};
        // Whole local hours lie on UTC half hours.
        QTest::newRow("Kolkata, hours")
            << QByteArray("Asia/Kolkata") << kHourSteps << "2026-06-01T00:00:00Z"
            << "2026-06-01T03:00:00Z"
            << QStringList{"2026-06-01T00:30:00Z", "2026-06-01T01:30:00Z", "2026-06-01T02:30:00Z"};
        // +10:30 to +11 at 02:00 local: the half hour skipped ends at 02:30,
        // which takes the tick of 02:00.
        QTest::newRow("Lord Howe, hours through its half-hour switch")
            << QByteArray("Australia/Lord_Howe") << kHourSteps << "2026-10-03T13:00:00Z"
            << "2026-10-03T17:30:00Z"
            << QStringList{"2026-10-03T13:30:00Z", "2026-10-03T14:30:00Z", "2026-10-03T15:30:00Z",
                           "2026-10-03T16:00:00Z", "2026-10-03T17:00:00Z"};
    }

    void ticks()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, msPerPixel);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, ticks);
        setZone(zone);
        const TimeAxis axis(utcMs(from), msPerPixel, 90);
        QStringList found;
        for (const int64_t tick : axis.ticksUntil(utcMs(to)))
            found << utcIso(tick);
        QCOMPARE(found, ticks);
        for (const QString &tick : ticks)
            QCOMPARE(axis.xOf(utcMs(tick)),
                     static_cast<int>(static_cast<double>(utcMs(tick) - utcMs(from)) / msPerPixel));
    }
};

QTEST_GUILESS_MAIN(TimeAxisTest)
#include "tst_time_axis.moc"
