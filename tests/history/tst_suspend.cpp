// Through a suspend: the engine stamps its events on the boot clock, which
// goes on while the machine sleeps and the monotonic clock stands still. A
// machine cannot be suspended in a test, so the boot clock's reading is
// injected and jumps eight hours beyond the session's own clock: the
// session's stamps, the history, the timeline and the VCD all count them.
#include "ScriptedLink.h"

#include <BootClock.h>
#include <ChangeHistory.h>
#include <PortSession.h>
#include <Recording.h>
#include <Timeline.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <ctime>

using namespace kv17;
using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> g_bootNs{0};

int64_t injectedBootNs()
{
    return g_bootNs.load();
}

// Linux's boot clock read here on its own; elsewhere (Windows) the system's
// reading is the clock's own, held against the monotonic clock only.
int64_t systemBootNs()
{
#ifdef CLOCK_BOOTTIME
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
    return BootClock::systemNs();
#endif
}

constexpr int64_t kSecond = 1'000'000'000;

} // namespace

class SuspendTest : public QObject
{
    Q_OBJECT

  private slots:
    void cleanup() { BootClock::setSource(nullptr); }

    // Without a source set, the clock is the system's boot clock, which is
    // never behind the monotonic one.
    void readsTheSystemsBootClock()
    {
        const int64_t monotonic = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
        const int64_t before = systemBootNs();
        const int64_t now = nanosecondsOf(BootClock::now());
        const int64_t after = systemBootNs();
        QVERIFY(before <= now && now <= after);
        QVERIFY(now >= monotonic);
    }

    void eventsCountThroughASuspend()
    {
        g_bootNs = 1000 * kSecond;
        BootClock::setSource(injectedBootNs);

        QStringList log;
        ScriptedLink link{log};
        // The session's own clock (drains, waits) is the link's: it never moves here.
        PortSession session{link, [&link] { return link.clock(); }};
        ChangeHistory history;
        Recording recording(nullptr);
        std::vector<EventStamp> stamps;
        QObject::connect(&session, &PortSession::inputChanged, [&](const InputChange &change) {
            history.append(change);
            recording.record(change);
            stamps.push_back(change.stamp);
        });
        QObject::connect(&session, &PortSession::linkEvent, [&](const LinkEvent &event) {
            history.append(event);
            recording.record(event);
        });
        Timeline timeline(history, nullptr);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("suspend.vcd");
        QVERIFY(recording.start(path));
        for (int answer = 0; answer < 4; ++answer)
            link.answers.push_back(0x00);
        QVERIFY(session.connectTo(0, false));

        g_bootNs += 2 * kSecond;
        link.incoming.push_back(int16_t{0x85}); // input 5 on
        session.tick();
        // Eight hours asleep: only the boot clock moved.
        g_bootNs += 8 * 3600 * kSecond;
        link.incoming.push_back(int16_t{0x45}); // input 5 off, just after waking
        session.tick();
        g_bootNs += kSecond;
        recording.stop();
        QObject::disconnect(&session, nullptr, nullptr, nullptr);

        QCOMPARE(stamps.size(), size_t(32));
        QCOMPARE(nanosecondsOf(stamps[30].monotonic), 1002 * kSecond);
        QCOMPARE(stamps[31].monotonic - stamps[30].monotonic, std::chrono::nanoseconds(8h));
        const HistoryRecord &last = history.at(history.endOrdinal() - 1);
        QCOMPARE(last.monotonicNs, (1002 + 8 * 3600) * kSecond);
        // The timeline's "now" while following is the boot clock's too.
        QCOMPARE(timeline.rightEdge(), g_bootNs.load());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray vcd = file.readAll();
        // Input 5 is wire '%': on 2 s after the start, off 8 h later, and the
        // file ends a second after that.
        QVERIFY2(vcd.contains("\n#2000\n1%\n#28802000\n0%\n#28803000\n"),
                 vcd.right(80).constData());
        QVERIFY(vcd.endsWith("#28803000\n"));
    }
};

QTEST_MAIN(SuspendTest)
#include "tst_suspend.moc"
