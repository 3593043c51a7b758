// The monitor logic against a scripted link: the full read, the drain of state
// reports and the link calls of opening a port.
#include "ScriptedLink.h"

#include <InputMonitor.h>

#include <QTest>

namespace {

QList<int> inputsOn(const InputState &state)
{
    QList<int> on;
    for (int input = 0; input < 30; ++input)
        if (state[input] != 0)
            on << input;
    return on;
}

QList<int> inputsShownOn(const RecordingPanel &panel)
{
    QList<int> on;
    for (int input = 0; input < 30; ++input)
        if (panel.shown[input] == 1)
            on << input;
    return on;
}

QList<int> inputRange(int first, int last)
{
    QList<int> inputs;
    for (int input = first; input <= last; ++input)
        inputs << input;
    return inputs;
}

QList<int> allInputs()
{
    QList<int> all;
    for (int input = 0; input < 30; ++input)
        all << input;
    return all;
}

struct Fixture
{
    QStringList log;
    ScriptedLink link{log};
    RecordingPanel panel{log};
    InputMonitor monitor{link, panel, [this] { return link.clock(); }};

    void script(const QList<int> &bytes)
    {
        for (int byte : bytes)
            link.incoming.push_back(static_cast<int16_t>(byte));
    }
    // The module's answers to the queries, -1 for none.
    void answer(const QList<int> &bytes)
    {
        for (int byte : bytes)
            link.answers.push_back(static_cast<int16_t>(byte));
    }
};

} // namespace

class TestInputMonitor : public QObject
{
    Q_OBJECT

  private slots:
    void roadOfOneStateReport();
    void liveness();
    void readInputs_data();
    void readInputs();
    void lateReply_data();
    void lateReply();
    void drain_data();
    void drain();
    void drainBounds_data();
    void drainBounds();
    void openPort_data();
    void openPort();
    void closePort();
};

void TestInputMonitor::roadOfOneStateReport()
{
    Fixture f;
    f.script({0x85});
    f.monitor.drainStateReports();

    QCOMPARE(f.monitor.inputState()[4], 1);
    QCOMPARE(f.panel.shown[4], 1);
    QCOMPARE(f.log, QStringList({"READBYTE", "SET 4 1", "READBYTE"}));
}

void TestInputMonitor::liveness()
{
    Fixture f;
    f.answer({0xFF, -1, 0x00, 0x00}); // the 0x21 group is silent
    f.monitor.ReadInputs();
    QCOMPARE(f.monitor.value(8), kv17::InputValue::Unknown);
    QCOMPARE(f.monitor.value(7), kv17::InputValue::On);
    QCOMPARE(f.monitor.value(16), kv17::InputValue::Off);
    QVERIFY(f.panel.live[7] && !f.panel.live[8] && !f.panel.live[15] && f.panel.live[16]);

    // A report for an input of the silent group makes that input current,
    // and only that one.
    f.script({0x8A});
    f.monitor.drainStateReports();
    QVERIFY(f.panel.live[9]);
    QVERIFY(!f.panel.live[8] && !f.panel.live[10]);
    QCOMPARE(f.panel.shown[9], 1);

    // Unknown changes nothing shown: the states stay as they were, greyed.
    const auto shownBefore = f.panel.shown;
    f.monitor.markAllUnknown();
    for (int input = 0; input < 30; ++input) {
        QVERIFY(!f.panel.live[input]);
        QCOMPARE(f.monitor.value(input), kv17::InputValue::Unknown);
    }
    QCOMPARE(f.panel.shown, shownBefore);
}

void TestInputMonitor::readInputs_data()
{
    QTest::addColumn<QList<int>>("previousReplies"); // empty: no earlier read
    QTest::addColumn<QList<int>>("replies");         // -1: no reply
    QTest::addColumn<QList<int>>("expectedOn");

    QTest::newRow("silent module") << QList<int>{} << QList<int>{} << QList<int>{};
    QTest::newRow("reply 0 equals a missing reply")
        << QList<int>{} << QList<int>{0x00, -1, 0x00, -1} << QList<int>{};
    QTest::newRow("0xFF to every query")
        << QList<int>{} << QList<int>{0xFF, 0xFF, 0xFF, 0xFF} << allInputs();
    QTest::newRow("bits 6 and 7 of the 0x23 reply ignored")
        << QList<int>{} << QList<int>{0x00, 0x00, 0x00, 0xC0} << QList<int>{};
    QTest::newRow("0x01 to 0x21: input 8 only")
        << QList<int>{} << QList<int>{0x00, 0x01, 0x00, 0x00} << QList<int>{8};
    QTest::newRow("0x20 to 0x23: input 29 only")
        << QList<int>{} << QList<int>{0x00, 0x00, 0x00, 0x20} << QList<int>{29};
    QTest::newRow("stale report 0x85 taken as reply to 0x20")
        << QList<int>{} << QList<int>{0x85, 0x00, 0x00, 0x00} << QList<int>{0, 2, 7};
    QTest::newRow("one bit per group")
        << QList<int>{} << QList<int>{0x80, 0x02, 0x10, 0x01} << QList<int>{7, 9, 20, 24};
    QTest::newRow("a missing reply leaves its group as it was")
        << QList<int>{0x00, 0xFF, 0x00, 0x00} << QList<int>{0xFF, -1, 0xFF, 0x3F} << allInputs();
    QTest::newRow("second read: all on, then silent")
        << QList<int>{0xFF, 0xFF, 0xFF, 0xFF} << QList<int>{} << allInputs();
    QTest::newRow("second read: pattern, then its complement")
        << QList<int>{0x55, 0xAA, 0x55, 0x2A} << QList<int>{0xAA, 0x55, 0xAA, 0x15}
        << QList<int>{1, 3, 5, 7, 8, 10, 12, 14, 17, 19, 21, 23, 24, 26, 28};
}

void TestInputMonitor::readInputs()
{
    QFETCH(QList<int>, previousReplies);
    QFETCH(QList<int>, replies);
    QFETCH(QList<int>, expectedOn);

    Fixture f;
    if (!previousReplies.isEmpty()) {
        f.answer(previousReplies);
        f.monitor.ReadInputs();
        f.log.clear();
    }
    if (replies.contains(-1) || replies.isEmpty())
        f.answer(replies);
    else
        f.script(replies);
    f.monitor.ReadInputs();

    // Each query, then exactly one read (and after a missing reply, reads
    // until the line is quiet); the indicators only after all four, every one
    // of them, in input order.
    QStringList expectedLog = fullReadCalls(answeredBy(replies));
    for (int input = 0; input < 30; ++input)
        expectedLog << QStringLiteral("SET %1 %2").arg(input).arg(expectedOn.contains(input));
    QCOMPARE(f.log, expectedLog);

    QCOMPARE(inputsOn(f.monitor.inputState()), expectedOn);
    QCOMPARE(inputsShownOn(f.panel), expectedOn);
    QCOMPARE(f.monitor.inputState()[30], 0);

    // Only the groups that answered pass for live and are known; a silent
    // group keeps what it showed but is unknown, never a made-up "off".
    const QList<bool> answered = answeredBy(replies);
    for (int input = 0; input < 30; ++input) {
        const bool known = answered[input / 8];
        QVERIFY2(f.panel.live[input] == known, qPrintable(QString::number(input)));
        QVERIFY2((f.monitor.value(input) != kv17::InputValue::Unknown) == known,
                 qPrintable(QString::number(input)));
    }
}

void TestInputMonitor::lateReply_data()
{
    // One query goes unanswered (silentGroup); what comes after that read
    // (lateBytes) arrives while the full read waits for the line to fall
    // quiet; the other queries are answered at once.
    QTest::addColumn<int>("silentGroup");
    QTest::addColumn<QList<int>>("lateBytes");
    QTest::addColumn<QList<int>>("expectedUnknown");
    QTest::addColumn<int>("expectedQueries");

    QTest::newRow("a late reply is dropped, not taken for the next query's")
        << 0 << QList<int>{0xA5} << inputRange(0, 7) << 4;
    QTest::newRow("a late reply like a report of the silent group")
        << 0 << QList<int>{0x85} << inputRange(0, 7) << 4;
    QTest::newRow("a dropped report-like byte for an answered group: unknown")
        << 1 << QList<int>{0x83} << inputRange(8, 15) + QList<int>{2} << 4;
    QTest::newRow("a dropped report-like byte for a group asked later: its reply counts")
        << 1 << QList<int>{0x9E} << inputRange(8, 15) << 4;
    QTest::newRow("the last query late") << 3 << QList<int>{0x3F} << inputRange(24, 29) << 4;
    QTest::newRow("a line that never falls quiet ends the full read")
        << 0 << QList<int>(kv17::kSettleMostBytes + 10, 0x00) << inputRange(0, 29) << 1;
}

void TestInputMonitor::lateReply()
{
    QFETCH(int, silentGroup);
    QFETCH(QList<int>, lateBytes);
    QFETCH(QList<int>, expectedUnknown);
    QFETCH(int, expectedQueries);

    Fixture f;
    // The answers arrive as each query is sent; the late bytes right after
    // the silent query's read found nothing.
    std::array<int, 4> replies{0x5A, 0xC3, 0x0F, 0x2D};
    for (int group = 0; group < 4; ++group)
        f.answer({group == silentGroup ? -1 : replies[static_cast<size_t>(group)]});
    f.link.lateBytes.push_back(-1);
    for (int byte : lateBytes)
        f.link.lateBytes.push_back(static_cast<int16_t>(byte));
    f.link.lateAfterQuery = static_cast<int16_t>(0x20 + silentGroup);
    f.monitor.ReadInputs();

    QCOMPARE(f.log.filter("SENDBYTE").size(), expectedQueries);
    for (int input = 0; input < 30; ++input) {
        const kv17::InputValue value = f.monitor.value(input);
        if (expectedUnknown.contains(input)) {
            QVERIFY2(value == kv17::InputValue::Unknown, qPrintable(QString::number(input)));
            QVERIFY(!f.panel.live[input]);
            continue;
        }
        // Whatever is known is what the module answered for it.
        const bool on = (replies[static_cast<size_t>(input / 8)] >> (input % 8)) & 1;
        QVERIFY2(value == (on ? kv17::InputValue::On : kv17::InputValue::Off),
                 qPrintable(QString::number(input)));
        QVERIFY(f.panel.live[input]);
    }
}

void TestInputMonitor::drain_data()
{
    QTest::addColumn<bool>("startOn"); // every input on before the tick
    QTest::addColumn<QList<int>>("incoming");
    QTest::addColumn<QStringList>("expectedSets");
    QTest::addColumn<QList<int>>("expectedOn");

    const QList<int> all = allInputs();
    QList<int> allBut0 = all;
    allBut0.removeOne(0);
    QList<int> allBut29 = all;
    allBut29.removeOne(29);
    QList<int> allBut4 = all;
    allBut4.removeOne(4);

    QTest::newRow("nothing waiting") << false << QList<int>{} << QStringList{} << QList<int>{};
    QTest::newRow("0x81: input 0 on")
        << false << QList<int>{0x81} << QStringList{"SET 0 1"} << QList<int>{0};
    QTest::newRow("0x9E: input 29 on")
        << false << QList<int>{0x9E} << QStringList{"SET 29 1"} << QList<int>{29};
    QTest::newRow("0x41: input 0 off")
        << true << QList<int>{0x41} << QStringList{"SET 0 0"} << allBut0;
    QTest::newRow("0x5E: input 29 off")
        << true << QList<int>{0x5E} << QStringList{"SET 29 0"} << allBut29;
    QTest::newRow("junk around the on range, then a report")
        << false << QList<int>{0x80, 0x9F, 0x40, 0x5F, 0x00, 0x20, 0x21, 0x22, 0x23, 0xFF, 0x85}
        << QStringList{"SET 4 1"} << QList<int>{4};
    QTest::newRow("junk around the off range, then a report")
        << true << QList<int>{0x40, 0x5F, 0x80, 0x9F, 0x00, 0x20, 0x21, 0x22, 0x23, 0x01, 0x45}
        << QStringList{"SET 4 0"} << allBut4;
    QTest::newRow("0x85 then 0x45: off wins")
        << false << QList<int>{0x85, 0x45} << QStringList{"SET 4 1", "SET 4 0"} << QList<int>{};
    QTest::newRow("0x45 then 0x85: on wins")
        << false << QList<int>{0x45, 0x85} << QStringList{"SET 4 0", "SET 4 1"} << QList<int>{4};
    QTest::newRow("report of the state already shown")
        << true << QList<int>{0x85} << QStringList{"SET 4 1"} << all;
}

void TestInputMonitor::drain()
{
    QFETCH(bool, startOn);
    QFETCH(QList<int>, incoming);
    QFETCH(QStringList, expectedSets);
    QFETCH(QList<int>, expectedOn);

    Fixture f;
    if (startOn) {
        f.answer({0xFF, 0xFF, 0xFF, 0xFF});
        f.monitor.ReadInputs();
        f.log.clear();
    }
    f.script(incoming);
    f.monitor.drainStateReports();

    // Every waiting byte is read, then the closing "no byte".
    QCOMPARE(f.log.count("READBYTE"), incoming.size() + 1);
    QCOMPARE(f.log.last(), QString("READBYTE"));
    QStringList sets = f.log;
    sets.removeAll("READBYTE");
    QCOMPARE(sets, expectedSets);
    QCOMPARE(inputsOn(f.monitor.inputState()), expectedOn);
    QCOMPARE(inputsShownOn(f.panel), expectedOn);
}

void TestInputMonitor::drainBounds_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("readMicroseconds"); // how long each READBYTE takes
    QTest::addColumn<QList<int>>("readsPerTick");

    QTest::newRow("600 waiting") << 600 << 0 << QList<int>{512, 89, 1};
    QTest::newRow("512 waiting") << 512 << 0 << QList<int>{512, 1};
    QTest::newRow("511 waiting") << 511 << 0 << QList<int>{512, 1};
    QTest::newRow("a line that never pauses: 20 ms a tick")
        << 100 << 1000 << QList<int>{20, 20, 20, 20, 20, 1};
    QTest::newRow("a read that overruns the time still counts") << 1 << 30000 << QList<int>{1, 1};
}

void TestInputMonitor::drainBounds()
{
    QFETCH(int, waiting);
    QFETCH(int, readMicroseconds);
    QFETCH(QList<int>, readsPerTick);

    Fixture f;
    f.link.readTime = std::chrono::microseconds(readMicroseconds);
    // Junk throughout, except the last byte, which turns input 0 on: it shows
    // only once the tick that reaches it has run, and nothing is lost however
    // the ticks split the bytes.
    for (int i = 0; i < waiting - 1; ++i)
        f.link.incoming.push_back(0x00);
    f.link.incoming.push_back(0x81);

    for (int tick = 0; tick < readsPerTick.size(); ++tick) {
        f.log.clear();
        f.monitor.drainStateReports();
        QCOMPARE(f.log.count("READBYTE"), readsPerTick[tick]);
        const bool lastByteTaken = tick >= readsPerTick.size() - 2;
        QCOMPARE(f.monitor.inputState()[0], lastByteTaken ? 1 : 0);
    }
    QVERIFY(f.link.incoming.empty());
}

void TestInputMonitor::openPort_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<bool>("expectedOpen");

    QTest::newRow("opens") << 1 << true;
    QTest::newRow("negative result means open") << -1 << true;
    QTest::newRow("does not open") << 0 << false;
}

void TestInputMonitor::openPort()
{
    QFETCH(int, openResult);
    QFETCH(bool, expectedOpen);

    Fixture f;
    f.link.openResults["COM3:9600,N,8,1"] = static_cast<int16_t>(openResult);
    f.script({0x08, 0x00, 0x00, 0x00});

    QCOMPARE(f.monitor.openPort("COM3:9600,N,8,1"), expectedOpen);

    QStringList expectedCalls{"OPENCOM COM3:9600,N,8,1"};
    if (expectedOpen)
        expectedCalls << fullReadCalls();
    QCOMPARE(linkCalls(f.log), expectedCalls);
    QCOMPARE(f.panel.shown[3], expectedOpen ? 1 : -1);
}

void TestInputMonitor::closePort()
{
    Fixture f;
    f.monitor.closePort();
    QCOMPARE(f.log, QStringList{"CLOSECOM"});
}

QTEST_GUILESS_MAIN(TestInputMonitor)
#include "tst_inputmonitor.moc"
