// Local times and split files by the zone's rules, under TZ, on the days the
// clocks change: Berlin's 23-hour 29 March 2026 and 25-hour 25 October 2026
// (02:00 to 03:00 occurs twice), and St John's, whose offset (-03:30, then
// -02:30 from 05:30 UTC on 8 March 2026) and switch lie on a half hour.
#include "HistoryEvents.h"
#include "ZoneFixture.h"

#include <LocalZone.h>
#include <Recording.h>
#include <TimeText.h>

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace kv17;
using namespace kv17::testing;
using namespace std::chrono_literals;

// Each row picks its zone through setZone before anything is formatted or split, so every local
// time, file name and boundary below is worked out by that zone's rules.
class LocalTimesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

  private slots:
    // Runs after every row, failed or not, so a zone set by one row never leaks into the next row
    // or test.
    void cleanup() { setZone(":UTC"); }

    // Times formatted one after the other with one LocalTimeText, as the list
    // and the files do: a switch within a UTC hour is not missed.
    void localTimes_data()
    {
        // The two lists run in parallel: local[i] is the expected text for utc[i], written as
        // date, time and milliseconds.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("utc");
        QTest::addColumn<QStringList>("local");
        // Before 05:30Z the offset is -03:30, so 05:10Z gives 01:40. From 05:30Z it is -02:30, so
        // 05:30Z gives 03:00 and 01:59:59.999 is the last local instant before it. The last time,
        // 05:20Z, goes back across the switch after later times were formatted, and must show
        // 01:50 again.
        QTest::newRow("St John's, switch at 05:30 UTC")
            << QByteArray("America/St_Johns")
            << QStringList{"2026-03-08T05:10:00Z", "2026-03-08T05:29:59.999Z",
                           "2026-03-08T05:30:00Z", "2026-03-08T05:40:00Z",
                           "2026-03-08T05:59:00Z", "2026-03-08T05:20:00Z"}
            << QStringList{"2026-03-08 01:40:00.000", "2026-03-08 01:59:59.999",
                           "2026-03-08 03:00:00.000", "2026-03-08 03:10:00.000",
                           "2026-03-08 03:29:00.000", "2026-03-08 01:50:00.000"};
        // From 04:30Z the offset returns to -03:30. 04:29:59Z at -02:30 gives 01:59:59, and 04:30Z
        // gives 01:00, so local 01:00 to 02:00 is written twice with nothing that tells the two
        // apart.
        QTest::newRow("St John's, back at 04:30 UTC")
            << QByteArray("America/St_Johns")
            << QStringList{"2026-11-01T04:00:00Z", "2026-11-01T04:29:59Z", "2026-11-01T04:30:00Z",
                           "2026-11-01T04:45:00Z"}
            << QStringList{"2026-11-01 01:30:00.000", "2026-11-01 01:59:59.000",
                           "2026-11-01 01:00:00.000", "2026-11-01 01:15:00.000"};
        // At +01:00, 00:59:59Z gives 01:59:59. At +02:00, 01:00Z gives 03:00. 22:00Z gives
        // midnight, which rolls the date forward.
        QTest::newRow("Berlin, spring")
            << QByteArray("Europe/Berlin")
            << QStringList{"2026-03-29T00:59:59Z", "2026-03-29T01:00:00Z", "2026-03-29T22:00:00Z"}
            << QStringList{"2026-03-29 01:59:59.000", "2026-03-29 03:00:00.000",
                           "2026-03-30 00:00:00.000"};
        // 00:30Z at +02:00 and 01:30Z at +01:00 both give 02:30. 23:00Z at +01:00 is the next
        // local midnight.
        QTest::newRow("Berlin, autumn")
            << QByteArray("Europe/Berlin")
            << QStringList{"2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z", "2026-10-25T23:00:00Z"}
            << QStringList{"2026-10-25 02:30:00.000", "2026-10-25 02:30:00.000",
                           "2026-10-26 00:00:00.000"};
    }

    void localTimes()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, utc);
        QFETCH(QStringList, local);
        setZone(zone);
        // One object serves every time in the row, as the list and the files use one, so anything
        // it keeps from an earlier call must not carry a stale offset across the switch or back
        // over it.
        LocalTimeText text;
        for (qsizetype i = 0; i < utc.size(); ++i)
            QCOMPARE(QString::fromStdString(text.text(utcMs(utc[i]))), local[i]);
    }

    // A file's name at its start, and where the next one begins with its name.
    void splits_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("split");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("nextName");
        // The split kind is carried in its column as an int and cast back to Recording::Split in
        // splits().
        const int day = int(Recording::Split::Day);
        const int hour = int(Recording::Split::Hour);
        // Local midnight at +01:00 is 23:00Z on the previous UTC day. The next midnight falls at
        // +02:00, which is 22:00Z, 23 hours later.
        QTest::newRow("Berlin, a day of 23 hours")
            << QByteArray("Europe/Berlin") << day << "2026-03-28T23:00:00Z"
            << "w-2026-03-29.csv"
            << "2026-03-29T22:00:00Z"
            << "w-2026-03-30.csv";
        // 12:00Z lies inside the day before the switch, whose end is still at 23:00Z (midnight at
        // +01:00).
        QTest::newRow("Berlin, the day before it")
            << QByteArray("Europe/Berlin") << day << "2026-03-28T12:00:00Z"
            << "w-2026-03-28.csv"
            << "2026-03-28T23:00:00Z"
            << "w-2026-03-29.csv";
        // Midnight at +02:00 is 22:00Z, and the next one at +01:00 is 23:00Z a day later, 25 hours
        // apart.
        QTest::newRow("Berlin, a day of 25 hours")
            << QByteArray("Europe/Berlin") << day << "2026-10-24T22:00:00Z"
            << "w-2026-10-25.csv"
            << "2026-10-25T23:00:00Z"
            << "w-2026-10-26.csv";
        // 22:59:59Z is 23:59:59 at +01:00, so it stays in the long day's file, one second before
        // the boundary.
        QTest::newRow("Berlin, the day of 25 hours, late")
            << QByteArray("Europe/Berlin") << day << "2026-10-25T22:59:59Z"
            << "w-2026-10-25.csv"
            << "2026-10-25T23:00:00Z"
            << "w-2026-10-26.csv";
        // 00:30Z is 01:30 at +01:00. The next hour starts at 01:00Z, which is already 03:00 at
        // +02:00, so no 02h file exists on this day.
        QTest::newRow("Berlin, the hour skipped")
            << QByteArray("Europe/Berlin") << hour << "2026-03-29T00:30:00Z"
            << "w-2026-03-29_01h.csv"
            << "2026-03-29T01:00:00Z"
            << "w-2026-03-29_03h.csv";
        // 00:00Z is 02:00 at +02:00 and takes the plain 02h name. The repeated 02:00, at 01:00Z
        // and +01:00, adds its offset to the name so the two hours get separate files.
        QTest::newRow("Berlin, the hour twice, first")
            << QByteArray("Europe/Berlin") << hour << "2026-10-25T00:00:00Z"
            << "w-2026-10-25_02h.csv"
            << "2026-10-25T01:00:00Z"
            << "w-2026-10-25_02h+0100.csv";
        // 01:20Z lies in the repeated hour, whose file keeps the offset suffix. The hour ends at
        // 02:00Z, which is 03:00 at +01:00.
        QTest::newRow("Berlin, the hour twice, second")
            << QByteArray("Europe/Berlin") << hour << "2026-10-25T01:20:00Z"
            << "w-2026-10-25_02h+0100.csv"
            << "2026-10-25T02:00:00Z"
            << "w-2026-10-25_03h.csv";
        // Midnight at -03:30 is 03:30Z, and the next midnight, at -02:30, is 02:30Z, 23 hours
        // later.
        QTest::newRow("St John's, a day of 23 hours")
            << QByteArray("America/St_Johns") << day << "2026-03-08T03:30:00Z"
            << "w-2026-03-08.csv"
            << "2026-03-09T02:30:00Z"
            << "w-2026-03-09.csv";
        // 05:10Z is 01:40 at -03:30, in the 01h file. Its hour ends at the 05:30Z switch, which is
        // already 03:00, so hour boundaries lie on UTC half hours.
        QTest::newRow("St John's, hours on the half hour of UTC")
            << QByteArray("America/St_Johns") << hour << "2026-03-08T05:10:00Z"
            << "w-2026-03-08_01h.csv"
            << "2026-03-08T05:30:00Z"
            << "w-2026-03-08_03h.csv";
        // 04:00Z is 01:30 at -02:30. At 04:30Z the clock reads 01:00 again at -03:30, so the
        // second 01h file carries that offset.
        QTest::newRow("St John's, the hour twice")
            << QByteArray("America/St_Johns") << hour << "2026-11-01T04:00:00Z"
            << "w-2026-11-01_01h.csv"
            << "2026-11-01T04:30:00Z"
            << "w-2026-11-01_01h-0330.csv";
    }

    void splits()
    {
        QFETCH(QByteArray, zone);
        QFETCH(int, split);
        QFETCH(QString, start);
        QFETCH(QString, name);
        QFETCH(QString, next);
        QFETCH(QString, nextName);
        setZone(zone);
        const auto kind = Recording::Split(split);
        const int64_t at = utcMs(start);
        // A nominal period length. The day boundaries above still land 23 or 25 hours apart, so
        // nextPeriodStart works from local rules, not from adding this to the start.
        const int64_t period =
            kind == Recording::Split::Day ? LocalZone::kMsPerDay : LocalZone::kMsPerHour;
        QCOMPARE(Recording::splitPath("w.csv", kind, at), name);
        const int64_t boundary = LocalZone::nextPeriodStart(at, period);
        // Compared as ISO text, so a mismatch prints readable times rather than raw milliseconds.
        QCOMPARE(utcIso(boundary), utcIso(utcMs(next)));
        QCOMPARE(Recording::splitPath("w.csv", kind, boundary), nextName);
        // The last instant before the boundary still belongs to the file.
        QCOMPARE(Recording::splitPath("w.csv", kind, boundary - 1), name);
        // From the last millisecond of a period the next start is the same boundary, neither that
        // millisecond itself nor the period after it.
        QCOMPARE(LocalZone::nextPeriodStart(boundary - 1, period), boundary);
    }

    // A recording through Berlin's nights of the switch, a change every 20
    // minutes: one file for each local day or hour, named for it, and never
    // an existing name taken again.
    void recordingThroughTheSwitch_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("split");
        QTest::addColumn<QStringList>("files");
        // 20:00Z is 21:00 local on the day before the switch. 28 hours on is 00:00Z two days
        // later, which is 02:00 local, so three local days are touched.
        QTest::newRow("days, spring")
            << "2026-03-28T20:00:00Z" << int(Recording::Split::Day)
            << QStringList{"r-2026-03-28.csv", "r-2026-03-29.csv", "r-2026-03-30.csv"};
        // 20:00Z is 22:00 at +02:00. 28 hours later is 00:00Z, which is 01:00 at +01:00 on the day
        // after the long one.
        QTest::newRow("days, autumn")
            << "2026-10-24T20:00:00Z" << int(Recording::Split::Day)
            << QStringList{"r-2026-10-24.csv", "r-2026-10-25.csv", "r-2026-10-26.csv"};
        // 23:30Z is 01:30 at +02:00. 00:00Z opens 02h, 01:00Z opens the repeated 02h+0100, and
        // 02:00Z opens 03h, before the three hours end at 02:30Z.
        QTest::newRow("hours, autumn")
            << "2026-10-24T23:30:00Z" << int(Recording::Split::Hour)
            << QStringList{"r-2026-10-25_01h.csv", "r-2026-10-25_02h.csv",
                           "r-2026-10-25_02h+0100.csv", "r-2026-10-25_03h.csv"};
    }

    void recordingThroughTheSwitch()
    {
        QFETCH(QString, from);
        QFETCH(int, split);
        QFETCH(QStringList, files);
        setZone("Europe/Berlin");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Long enough to reach into the last file named.
        const auto length = split == int(Recording::Split::Day) ? 28h : 3h;
        EventScript script(kv17::BootClock::now(), std::chrono::system_clock::time_point(
                                                       std::chrono::milliseconds(utcMs(from))));
        // The link connects and a full read gives the starting values before any change.
        script.link(LinkEventKind::Connected).fullRead(0);
        // Input 0 toggles every 20 minutes, on at even counts of 20 minutes passed: 84 changes
        // over 28 hours, 9 over 3 hours.
        for (auto passed = 0min; passed < length; passed += 20min)
            script.wait(20min).change(0, (passed / 20min) % 2 == 0);

        // No input names, so the wires and rows carry numbers only.
        Recording recording(nullptr);
        // While false, the clocks read the script's start, so start() opens the first file at
        // `from`. Set true after the feed, they read its end for stop().
        bool ended = false;
        recording.setClocks(
            {[&] { return nanosecondsOf(ended ? script.monotonic() : script.start()); },
             [&] {
                 return std::chrono::duration_cast<std::chrono::milliseconds>(
                            (ended ? script.wall() : script.wallStart()).time_since_epoch())
                     .count();
             }});
        // Each emission carries the opened path and a message. The trace tests show the message
        // holds "exists already" when a name was taken.
        QSignalSpy started(&recording, &Recording::started);
        QVERIFY(recording.start(dir.filePath("r.csv"), Recording::Split(split)));
        script.feed([&recording](const auto &event) { recording.record(event); });
        ended = true;
        recording.stop();

        QStringList opened;
        for (const QList<QVariant> &arguments : started) {
            opened << QFileInfo(arguments.at(0).toString()).fileName();
            // An empty message means each file went under its own name, with no fallback to
            // another one.
            QCOMPARE(arguments.at(1).toString(), QString());
        }
        // Files open in this order only if each local hour or day switch was seen at the moment it
        // happened.
        QCOMPARE(opened, files);
        QStringList sorted = files;
        sorted.sort();
        // The folder holds exactly the named files, so nothing was written under a second or
        // renamed path.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), sorted);
    }
};

QTEST_GUILESS_MAIN(LocalTimesTest)
#include "tst_local_times.moc"
