// The module leaves the line while the window is connected (the simulator is
// killed, or quits): the window must report the loss at the next tick, stop
// polling, go on turning its event loop without spinning, report the port as
// failed on the next button, and connect again once a module is back at the
// same device path.
#include "WindowUnderTest.h"

#include <SimulatorProcess.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <functional>

namespace {

const char *const kFirstPattern = "10000000_01000000_00000000_000001";
const QList<int> kFirstOn{0, 9, 29};
const char *const kSecondPattern = "01100000_00000000_00000001_110000";
const QList<int> kSecondOn{1, 2, 23, 24, 25};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Posts a zero-time single shot every 20 ms and keeps the longest wait for
// one: a loop held up by a tick or by a busy handler shows here.
class LoopProbe : public QObject
{
  public:
    LoopProbe()
    {
        m_repeat.setInterval(20);
        connect(&m_repeat, &QTimer::timeout, this, [this] {
            QElapsedTimer posted;
            posted.start();
            QTimer::singleShot(0, this,
                               [this, posted] { waitMs << double(posted.nsecsElapsed()) / 1e6; });
        });
        m_repeat.start();
    }

    QList<double> waitMs;

  private:
    QTimer m_repeat;
};

// The n-th largest of the samples, 1 for the largest; 0 when there are fewer.
double nthLargest(QList<double> samples, qsizetype n)
{
    if (samples.size() < n)
        return 0;
    std::sort(samples.begin(), samples.end(), std::greater<>());
    return samples[n - 1];
}

} // namespace

class TestUnplug : public QObject
{
    Q_OBJECT

  private slots:
    void moduleLeavesTheLineWhileConnected_data();
    void moduleLeavesTheLineWhileConnected();
};

void TestUnplug::moduleLeavesTheLineWhileConnected_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("simulator killed") << true;
    QTest::newRow("simulator quits") << false;
}

void TestUnplug::moduleLeavesTheLineWhileConnected()
{
    QFETCH(bool, killed);
    QTemporaryDir dir;
    // Lock files are named by the base name of a path outside /dev: one of
    // this test's own, so that no other test's module takes it.
    const QString com1 = dir.filePath("kv17-fault-unplug");
    qputenv("QUARN_COM1", com1.toLocal8Bit());

    auto sim = std::make_unique<SimulatorProcess>();
    QVERIFY(sim->start({"--link", com1, "--pattern", kFirstPattern}));
    WindowUnderTest window;
    QVERIFY(window.load());
    window.form().show();
    QCOMPARE(window.shownOn(), kFirstOn);
    QVERIFY(window.messages.isEmpty());
    sim->command("on 13");
    QTRY_VERIFY_WITH_TIMEOUT(window.indicator(12)->isChecked(), 5000);

    QVERIFY(killed ? sim->kill() : sim->quit());

    // The loss is reported at the next tick; polling goes off after it, and
    // the indicators keep their last states.
    QTRY_COMPARE_WITH_TIMEOUT(window.messages, QStringList{"COM Interface Error"}, 5000);
    QVERIFY(!window.timer()->isActive());
    QCOMPARE(window.shownOn(), (QList<int>{0, 9, 12, 29}));

    // Then two seconds on a line that is gone.
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processCpuSeconds();
    QTest::qWait(2000);
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    qInfo("after the loss: %.2f s wall, %.3f s CPU (%.1f%%); %lld zero-time timers, longest"
          " waits %.2f and %.2f ms",
          wallSeconds, cpuSeconds, 100 * cpuSeconds / wallSeconds,
          static_cast<long long>(probe.waitMs.size()), nthLargest(probe.waitMs, 1),
          nthLargest(probe.waitMs, 2));
    // A window that spins on a lost link burns a core; one that blocks holds
    // up the loop for seconds. So the bounds look at CPU time and at the
    // second-longest wait of the loop: a busy machine may hold up one wait,
    // not every one.
    QVERIFY2(cpuSeconds < 0.25 * wallSeconds, "the window spins after the loss");
    QVERIFY(!probe.waitMs.isEmpty());
    QVERIFY2(nthLargest(probe.waitMs, 2) < 1000, "the event loop is held up");
    QCOMPARE(window.messages.size(), 1);

    // Nothing at the path now: the button reports the port as failed. A
    // killed simulator leaves its link behind, leading to a terminal number
    // that another program (another test's simulator) may take meanwhile;
    // an unplugged device leaves nothing.
    QFile::remove(com1);
    window.click("CommandCOM1");
    QCOMPARE(window.messages.size(), 2);
    QVERIFY(!window.timer()->isActive());
    QCOMPARE(window.shownOn(), (QList<int>{0, 9, 12, 29}));

    // A module back at the same path, with other inputs on.
    sim = std::make_unique<SimulatorProcess>();
    QVERIFY(sim->start({"--link", com1, "--pattern", kSecondPattern}));
    window.click("CommandCOM1");
    QCOMPARE(window.messages.size(), 2);
    QVERIFY(window.timer()->isActive());
    QCOMPARE(window.shownOn(), kSecondOn);
    sim->command("off 2");
    QTRY_VERIFY_WITH_TIMEOUT(!window.indicator(1)->isChecked(), 5000);
}

QTEST_MAIN(TestUnplug)
#include "tst_fault_unplug.moc"
