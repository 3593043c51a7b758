// The module leaves the line while the window is connected (the simulator is
// killed, or quits): the window must report the loss at the next tick, stop
// polling, go on turning its event loop without spinning, report the port as
// failed on the next button, and connect again once a module is back at the
// same device path.
#include "WindowUnderTest.h"

#include <SimulatorProcess.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <ctime>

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

// Measures how long each tick of a timer runs: the event filter sees the timer
// event before the window's handler, the slot connected here runs after it.
class TickMeter : public QObject
{
  public:
    explicit TickMeter(QTimer *timer)
    {
        timer->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, [this] {
            longestMs = qMax(longestMs, double(m_clock.nsecsElapsed()) / 1e6);
            ++ticks;
        });
    }

    int ticks = 0;
    double longestMs = 0;

  protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            m_clock.start();
        return false;
    }

  private:
    QElapsedTimer m_clock;
};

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
            QTimer::singleShot(0, this, [this, posted] {
                longestMs = qMax(longestMs, double(posted.nsecsElapsed()) / 1e6);
                ++answered;
            });
        });
        m_repeat.start();
    }

    int answered = 0;
    double longestMs = 0;

  private:
    QTimer m_repeat;
};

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
    const QString com1 = dir.filePath("com1");
    qputenv("QUARN_COM1", com1.toLocal8Bit());

    auto sim = std::make_unique<SimulatorProcess>();
    QVERIFY(sim->start({"--link", com1, "--pattern", kFirstPattern}));
    WindowUnderTest window;
    window.form().load();
    window.form().show();
    QCOMPARE(window.shownOn(), kFirstOn);
    QVERIFY(window.messages.isEmpty());
    sim->command("on 13");
    QTRY_VERIFY_WITH_TIMEOUT(window.indicator(12)->isChecked(), 5000);

    TickMeter meter(window.timer());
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
    qInfo("after the loss: %d ticks, longest %.2f ms; then %.2f s wall, %.3f s CPU (%.1f%%);"
          " %d zero-time timers, longest wait %.2f ms",
          meter.ticks, meter.longestMs, wallSeconds, cpuSeconds, 100 * cpuSeconds / wallSeconds,
          probe.answered, probe.longestMs);
    // A window that spins on a lost link burns a core; one that blocks holds
    // up the loop for seconds. The bounds are far from both, and from what a
    // busy machine adds.
    QVERIFY2(cpuSeconds < 0.25 * wallSeconds, "the window spins after the loss");
    QVERIFY2(meter.longestMs < 1000, "a tick blocks the window");
    QVERIFY(probe.answered > 0);
    QVERIFY2(probe.longestMs < 1000, "the event loop is held up");
    QCOMPARE(window.messages.size(), 1);

    // Nothing at the path now: the button reports the port as failed.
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
