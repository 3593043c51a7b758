// The port's session on the real library against kv17-sim: a slow module
// never shows a wrong state as current, reports are stamped when their bytes
// arrive, without any tick, and the full read never holds up the event loop.
#include <ArrivalTiming.h>
#include <LoopProbe.h>
#include <Module1.h>
#include <PortSession.h>
#include <SimulatorProcess.h>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

using kv17::PortSession;

namespace {

const QString kPattern = "10110011_01011100_11100101_100111";

struct Fixture
{
    QTemporaryDir folder;
    SimulatorProcess sim;
    Module1 link{QUARN_LIBRARY_PATH};
    PortSession session{link};
    std::vector<kv17::InputChange> changes;

    bool start(const QStringList &options)
    {
        // Lock files and mapping files of the test's own.
        qputenv("QUARN_LOCK_DIR", QFile::encodeName(folder.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        if (!sim.start(options))
            return false;
        qputenv("QUARN_COM1", QFile::encodeName(sim.terminal()));
        QObject::connect(&session, &PortSession::inputChanged,
                         [this](const kv17::InputChange &change) { changes.push_back(change); });
        return true;
    }
    ~Fixture() { session.close(); }

    // The connect sequence, then the full read, run from the event loop.
    bool connect()
    {
        if (!session.connectTo(0, false))
            return false;
        return QTest::qWaitFor([this] { return session.state() != PortSession::State::Reading; },
                               10000) &&
               session.state() == PortSession::State::Connected;
    }

    std::vector<ArrivalTiming::Stamped> stamped() const
    {
        std::vector<ArrivalTiming::Stamped> list;
        for (const kv17::InputChange &change : changes)
            list.push_back(
                {change.input, change.on,
                 std::chrono::duration<double>(change.stamp.monotonic.time_since_epoch()).count()});
        return list;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

class TestPortSessionOnSimulator : public QObject
{
    Q_OBJECT

  private slots:
    void slowModuleNeverShowsWrongStates_data();
    void slowModuleNeverShowsWrongStates();
    void reportsStampedOnArrival_data();
    void reportsStampedOnArrival();
    void fullReadKeepsTheEventLoopLive();
    void closeDuringTheFullRead();
};

void TestPortSessionOnSimulator::slowModuleNeverShowsWrongStates_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("allKnown");
    QTest::newRow("prompt module") << 0 << true;
    QTest::newRow("150 ms late") << 150 << false;
    QTest::newRow("250 ms late") << 250 << false;
}

void TestPortSessionOnSimulator::slowModuleNeverShowsWrongStates()
{
    QFETCH(int, delay);
    QFETCH(bool, allKnown);
    Fixture f;
    QVERIFY2(f.start({"--pattern", kPattern, "--reply-delay", QString::number(delay)}),
             qPrintable(f.sim.errorString()));
    QVERIFY(f.connect());
    // Whatever still comes late is taken by the session meanwhile.
    QTest::qWait(1000);
    f.session.tick();

    const QString truth = QString(kPattern).remove('_');
    int known = 0;
    for (int input = 0; input < 30; ++input) {
        const kv17::InputValue value = f.session.value(input);
        if (value == kv17::InputValue::Unknown)
            continue;
        ++known;
        const bool on = truth[input] == '1';
        QVERIFY2(value == (on ? kv17::InputValue::On : kv17::InputValue::Off),
                 qPrintable(QStringLiteral("input %1 shown wrong").arg(input + 1)));
    }
    for (const kv17::InputChange &change : f.changes)
        QVERIFY2(change.on == (truth[change.input] == '1'),
                 qPrintable(QStringLiteral("a wrong change of input %1").arg(change.input + 1)));
    if (allKnown)
        QCOMPARE(known, 30);
}

void TestPortSessionOnSimulator::reportsStampedOnArrival_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("single reports") << false;
    QTest::newRow("a flood at line rate") << true;
}

void TestPortSessionOnSimulator::reportsStampedOnArrival()
{
    QFETCH(bool, flood);
    Fixture f;
    QVERIFY2(f.start({"--pattern", kPattern}), qPrintable(f.sim.errorString()));
    QVERIFY(f.connect());
    std::array<int, 30> known{};
    for (int input = 0; input < 30; ++input)
        known[static_cast<size_t>(input)] = f.session.value(input) == kv17::InputValue::On;
    f.changes.clear();
    const size_t sentBefore = f.sim.sentBytes().size();

    // No tick runs here: only the arrival of the bytes can bring the changes.
    if (flood) {
        f.sim.command("flood on");
        QTest::qWait(1500);
        f.sim.command("flood off");
    } else {
        for (int input = 1; input <= 10; ++input) {
            f.sim.command(QByteArray("toggle ") + QByteArray::number(input));
            QTest::qWait(40);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.changes.size(), size_t(10), 5000);
    }
    QTest::qWait(300);

    std::vector<SimulatorProcess::SentByte> sent = f.sim.sentBytes();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
    const std::vector<double> errors = ArrivalTiming::errorsMs(sent, f.stamped(), known);
    QVERIFY2(!errors.empty(), "no change matched the reports sent");
    QVERIFY(errors.size() + 2 >= f.changes.size());
    // The simulator writes a byte's log line just after the byte, so under
    // load a stamp may even come out a little before it; never far before,
    // and within 20 ms of it as a rule: the median, since a busy machine may
    // hold up a few.
    const double earliest = *std::min_element(errors.begin(), errors.end());
    QVERIFY2(earliest > -100.0, qPrintable(QString::number(earliest)));
    QVERIFY2(median(errors) < 20.0, qPrintable(QString::number(median(errors))));
}

void TestPortSessionOnSimulator::fullReadKeepsTheEventLoopLive()
{
    // A silent module: the full read waits about a second for the line, on
    // timers. The best of three connects, since a loaded machine may hold up
    // any one of them.
    Fixture f;
    QVERIFY2(f.start({"--pattern", kPattern, "--silent"}), qPrintable(f.sim.errorString()));
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        LoopProbe probe;
        probe.start();
        QVERIFY(f.session.connectTo(0, round > 0));
        QCOMPARE(f.session.state(), PortSession::State::Reading);
        QTRY_VERIFY_WITH_TIMEOUT(f.session.state() == PortSession::State::Connected, 10000);
        best = std::min(best, probe.stop());
        for (int input = 0; input < 30; ++input)
            QCOMPARE(f.session.value(input), kv17::InputValue::Unknown);
    }
    qInfo("longest hold of the event loop while reading a silent module: %.1f ms", best);
    QVERIFY2(best < 100.0, qPrintable(QString::number(best)));
}

void TestPortSessionOnSimulator::closeDuringTheFullRead()
{
    // Stop, a port button or the program's end while a silent module is read:
    // the port closes at once and no Connected is told for it.
    std::vector<kv17::LinkEventKind> events;
    Fixture f;
    QVERIFY2(f.start({"--pattern", kPattern, "--silent"}), qPrintable(f.sim.errorString()));
    QObject::connect(&f.session, &PortSession::linkEvent,
                     [&](const kv17::LinkEvent &event) { events.push_back(event.kind); });
    QVERIFY(f.session.connectTo(0, false));
    QTest::qWait(100);
    QCOMPARE(f.session.state(), PortSession::State::Reading);
    f.session.close();
    QCOMPARE(f.session.state(), PortSession::State::NotConnected);
    QTest::qWait(1500);
    QVERIFY(events.empty());
    QCOMPARE(f.session.state(), PortSession::State::NotConnected);
    // The port is free again: the next connect reads it through.
    QVERIFY(f.session.connectTo(0, false));
    QTRY_VERIFY_WITH_TIMEOUT(f.session.state() == PortSession::State::Connected, 10000);
    QCOMPARE(events, std::vector<kv17::LinkEventKind>{kv17::LinkEventKind::Connected});
}

QTEST_GUILESS_MAIN(TestPortSessionOnSimulator)
#include "tst_portsession_sim.moc"
