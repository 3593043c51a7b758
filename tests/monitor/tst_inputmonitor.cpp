// The monitor logic against a scripted link: the full read, the drain of state
// reports and the link calls of opening a port.
#include "ScriptedLink.h"

#include <InputMonitor.h>

#include <QRegularExpression>
#include <QTest>

namespace {

// Collects, in ascending order, the inputs 0 to 29 whose state is nonzero, matching how the
// expected lists are written.
QList<int> inputsOn(const InputState &state)
{
    QList<int> on;
    for (int input = 0; input < 30; ++input)
        if (state[input] != 0)
            on << input;
    return on;
}

// Counts only a shown value of 1, so an input never set, which openPort expects at -1, does not
// count as on.
QList<int> inputsShownOn(const RecordingPanel &panel)
{
    QList<int> on;
    for (int input = 0; input < 30; ++input)
        if (panel.shown[input] == 1)
            on << input;
    return on;
}

QList<int> allInputs()
{
    QList<int> all;
    for (int input = 0; input < 30; ++input)
        all << input;
    return all;
}

// Members are built in declaration order, so log exists before link and panel receive it, and both
// exist before monitor. The clock lambda reads link's clock, so time in the monitor follows the
// scripted link.
struct Fixture
{
    QStringList log;
    ScriptedLink link{log};
    RecordingPanel panel{log};
    InputMonitor monitor{link, &panel, [this] { return link.clock(); }};

    Fixture() { link.realWaits = false; }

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
    // The groups asked, in order.
    QList<int> queries() const
    {
        QList<int> groups;
        // The last character of each SENDBYTE entry is taken as the group number.
        for (const QString &entry : log)
            if (entry.startsWith("SENDBYTE"))
                groups << entry.right(1).toInt();
        return groups;
    }
};

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Replies of a module whose inputs are those of kTruth.
constexpr std::array<int, 4> kReplies{0x5A, 0xC3, 0x0F, 0x2D};
// kReplies packed low byte first: 0x5A holds inputs 0 to 7, 0xC3 inputs 8 to 15, 0x0F inputs 16 to
// 23 and 0x2D inputs 24 to 29, so bit n of kTruth is input n.
constexpr quint32 kTruth = 0x2D0FC35Au;

// A module that answers after `after`, as a slow one does.
Answer late(int reply, microseconds after)
{
    // The whole answer is one byte, heard `after` the query.
    return Answer{{after, static_cast<int16_t>(reply)}};
}

} // namespace

class TestInputMonitor : public QObject
{
    Q_OBJECT

  private slots:
    void roadOfOneStateReport();
    void liveness();
    void readInputs_data();
    void readInputs();
    void neverAWrongState();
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
    // 0x85 reports input 4 on. The drain reads it, sets the panel, then reads again, finds nothing
    // and stops.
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
    // Checks the edges: 7 is group 0's last input, 8 and 15 bound the silent group 1, and 16
    // starts group 2.
    QVERIFY(f.panel.live[7] && !f.panel.live[8] && !f.panel.live[15] && f.panel.live[16]);

    // A report for an input of the silent group makes that input current,
    // and only that one.
    f.script({0x8A});
    // 0x8A is 0x81 + 9, a report of input 9 on.
    f.monitor.drainStateReports();
    QVERIFY(f.panel.live[9]);
    QVERIFY(!f.panel.live[8] && !f.panel.live[10]);
    QCOMPARE(f.panel.shown[9], 1);

    // Unknown changes nothing shown: the states stay as they were, greyed.
    const auto shownBefore = f.panel.shown;
    // markAllUnknown clears every live mark and value but sends no SET, so shown stays equal to
    // the copy taken before.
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
    // On a first read, 0x00 and no reply both leave the inputs off, but readInputs checks that
    // only a reply makes its group known.
    QTest::newRow("reply 0 equals a missing reply")
        << QList<int>{} << QList<int>{0x00, -1, 0x00, -1} << QList<int>{};
    QTest::newRow("0xFF to every query")
        << QList<int>{} << QList<int>{0xFF, 0xFF, 0xFF, 0xFF} << allInputs();
    // Group 3 covers only six inputs, 24 to 29, so the 0xC0 bits fall outside it, and input 30
    // stays 0.
    QTest::newRow("bits 6 and 7 of the 0x23 reply ignored")
        << QList<int>{} << QList<int>{0x00, 0x00, 0x00, 0xC0} << QList<int>{};
    QTest::newRow("0x01 to 0x21: input 8 only")
        << QList<int>{} << QList<int>{0x00, 0x01, 0x00, 0x00} << QList<int>{8};
    QTest::newRow("0x20 to 0x23: input 29 only")
        << QList<int>{} << QList<int>{0x00, 0x00, 0x00, 0x20} << QList<int>{29};
    QTest::newRow("one bit per group")
        << QList<int>{} << QList<int>{0x80, 0x02, 0x10, 0x01} << QList<int>{7, 9, 20, 24};
    // Group 1's 0xFF from the earlier read survives the missing reply, and 0x3F fills all six
    // inputs of group 3, so every input ends on.
    QTest::newRow("a missing reply leaves its group as it was")
        << QList<int>{0x00, 0xFF, 0x00, 0x00} << QList<int>{0xFF, -1, 0xFF, 0x3F} << allInputs();
    QTest::newRow("second read: all on, then silent")
        << QList<int>{0xFF, 0xFF, 0xFF, 0xFF} << QList<int>{} << allInputs();
    // 0xCC sets bits 2, 3, 6, 7 and 0x33 sets bits 0, 1, 4, 5. Group 0 thus gives inputs 2, 3, 6,
    // 7, group 1 gives 8, 9, 12, 13, group 2 gives 18, 19, 22, 23 and group 3 gives 24, 25, 28,
    // 29.
    QTest::newRow("second read: pattern, then its complement")
        << QList<int>{0x33, 0xCC, 0x33, 0x0C} << QList<int>{0xCC, 0x33, 0xCC, 0x33}
        << QList<int>{2, 3, 6, 7, 8, 9, 12, 13, 18, 19, 22, 23, 24, 25, 28, 29};
}

void TestInputMonitor::readInputs()
{
    QFETCH(QList<int>, previousReplies);
    QFETCH(QList<int>, replies);
    QFETCH(QList<int>, expectedOn);

    Fixture f;
    // An earlier read sets the starting state, and clearing the log leaves only the second read's
    // entries to check.
    if (!previousReplies.isEmpty()) {
        f.answer(previousReplies);
        f.monitor.ReadInputs();
        f.log.clear();
    }
    f.answer(replies);
    f.monitor.ReadInputs();

    // Each query in order, and the indicators only after all four, every one
    // of them, in input order.
    QCOMPARE(f.queries(), QList<int>({0, 1, 2, 3}));
    // firstSet equals the count of linkCalls only when every link call is logged before the first
    // SET.
    const int firstSet = static_cast<int>(f.log.indexOf(QRegularExpression("SET .*")));
    QCOMPARE(linkCalls(f.log).size(), firstSet);
    QStringList expectedSets;
    // contains() yields a bool, which arg prints as 1 or 0. A SET is expected for all 30 inputs in
    // order, not only the changed ones.
    for (int input = 0; input < 30; ++input)
        expectedSets << QStringLiteral("SET %1 %2").arg(input).arg(expectedOn.contains(input));
    QCOMPARE(f.log.mid(firstSet), expectedSets);

    QCOMPARE(inputsOn(f.monitor.inputState()), expectedOn);
    QCOMPARE(inputsShownOn(f.panel), expectedOn);
    // Index 30, past the last input, stays 0 even when a reply has bits above group 3's six.
    QCOMPARE(f.monitor.inputState()[30], 0);

    // Only the groups that answered pass for live and are known; a silent
    // group keeps what it showed but is unknown, never a made-up "off".
    const QList<bool> answered = answeredBy(replies);
    for (int input = 0; input < 30; ++input) {
        // input / 8 gives the input's group, e.g. 0 to 7 for group 0 and 24 to 29 for group 3.
        const bool known = answered[input / 8];
        QVERIFY2(f.panel.live[input] == known, qPrintable(QString::number(input)));
        QVERIFY2((f.monitor.value(input) != kv17::InputValue::Unknown) == known,
                 qPrintable(QString::number(input)));
    }
}

void TestInputMonitor::neverAWrongState()
{
    // The module's inputs are kTruth throughout, unless a row says otherwise;
    // its answers come one per query, in the order the queries go out.
    struct Row
    {
        const char *name;
        QList<int> waiting; // on the line before the full read
        std::vector<Answer> answers;
        QList<int> expectedQueries;
        QList<int> expectedUnknownGroups;
        quint32 truth = kTruth;
        microseconds chatter{0};
    };
    // Group 0's reply 0x5A could be a report: it is known once a second read
    // agrees. The others' replies cannot be reports.
    const Answer r0 = kReplies[0], r1 = kReplies[1], r2 = kReplies[2], r3 = kReplies[3];
    // In the lost-reply row, group 0's truth is 0x13. In the racing row, the 0x45 heard 8 ms into
    // group 1's query turns off input 4 of 0x13, leaving 0x03. In the 130 ms row, group 0 is asked
    // three times because 0x5A could be a report, and every other group once.
    const std::vector<Row> rows{
        {"a prompt module", {}, {r0, r0, r1, r2, r3}, {0, 0, 1, 2, 3}, {}},
        {"a report waiting before the first query is no reply",
         {0x85},
         {r0, r0, r1, r2, r3},
         {0, 0, 1, 2, 3},
         {}},
        {"a report as the query goes out, sooner than any reply",
         {},
         {{{microseconds(500), 0x85}, {microseconds(2500), 0x5A}}, r0, r0, r1, r2, r3},
         {0, 0, 0, 1, 2, 3},
         {}},
        {"a report just after the reply",
         {},
         {{{microseconds(2500), 0x5A}, {microseconds(3500), 0x85}}, r0, r0, r1, r2, r3},
         {0, 0, 0, 1, 2, 3},
         {}},
        {"a lost reply whose slot a report fills",
         {},
         {{{milliseconds(5), 0x85}}, 0x13, r1, r2, r3},
         {0, 0, 1, 2, 3},
         {},
         (kTruth & ~0xFFu) | 0x13},
        {"a report racing the query, the true reply 10 ms later, then a report",
         {},
         {{{microseconds(1500), 0x85}, {microseconds(11500), 0x13}},
          {{kScriptedReplyTime, 0xC3}, {milliseconds(8), 0x45}},
          r2,
          r3},
         {0, 1, 2, 3},
         {},
         (kTruth & ~0xFFu) | 0x03},
        {"a module that answers at once",
         {},
         {{{microseconds(50), 0x5A}},
          {{microseconds(50), 0x5A}},
          {{microseconds(50), 0xC3}},
          {{microseconds(50), 0x0F}},
          {{microseconds(50), 0x2D}}},
         {0, 0, 1, 2, 3},
         {}},
        {"a reply late after a silent group is dropped",
         {},
         {late(0xA5, milliseconds(130)), r1, r2, r3},
         {0, 1, 2, 3},
         {0}},
        {"a module 130 ms slow: nothing known, nothing taken",
         {},
         {late(0x5A, milliseconds(130)), late(0x5A, milliseconds(130)),
          late(0x5A, milliseconds(130)), late(0xC3, milliseconds(130)),
          late(0x0F, milliseconds(130)), late(0x2D, milliseconds(130))},
         {0, 0, 0, 1, 2, 3},
         {0, 1, 2, 3}},
        {"a line that never falls quiet",
         {},
         {r0, r1, r2, r3},
         {},
         {0, 1, 2, 3},
         kTruth,
         microseconds(1000)},
    };

    for (const Row &row : rows) {
        // Each row gets a fresh Fixture, so no state or log entry carries between rows.
        Fixture f;
        for (int byte : row.waiting)
            f.link.incoming.push_back(static_cast<int16_t>(byte));
        f.link.answers.assign(row.answers.begin(), row.answers.end());
        f.link.chatter = row.chatter;
        f.monitor.ReadInputs();

        QVERIFY2(f.queries() == row.expectedQueries, row.name);
        for (int input = 0; input < 30; ++input) {
            const QByteArray where = QByteArray(row.name) + ", input " + QByteArray::number(input);
            const kv17::InputValue value = f.monitor.value(input);
            const bool unknown = row.expectedUnknownGroups.contains(input / 8);
            QVERIFY2((value == kv17::InputValue::Unknown) == unknown, where.constData());
            QVERIFY2(f.panel.live[input] == !unknown, where.constData());
            if (unknown)
                continue;
            // Bit n of truth is input n, the layout that kTruth follows.
            const bool on = (row.truth >> input) & 1;
            QVERIFY2(value == (on ? kv17::InputValue::On : kv17::InputValue::Off),
                     where.constData());
            QVERIFY2(f.panel.shown[input] == (on ? 1 : 0), where.constData());
        }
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
    // A byte in 0x81..0x9E turns input byte - 0x81 on, and 0x41..0x5E turns byte - 0x41 off, so
    // 0x81 is input 0 and 0x9E is input 29.
    QTest::newRow("0x81: input 0 on")
        << false << QList<int>{0x81} << QStringList{"SET 0 1"} << QList<int>{0};
    QTest::newRow("0x9E: input 29 on")
        << false << QList<int>{0x9E} << QStringList{"SET 29 1"} << QList<int>{29};
    QTest::newRow("0x41: input 0 off")
        << true << QList<int>{0x41} << QStringList{"SET 0 0"} << allBut0;
    QTest::newRow("0x5E: input 29 off")
        << true << QList<int>{0x5E} << QStringList{"SET 29 0"} << allBut29;
    // 0x80, 0x9F, 0x40 and 0x5F sit just outside those two ranges, so here and in the next row
    // only the final report sets anything.
    QTest::newRow("junk around the on range, then a report")
        << false << QList<int>{0x80, 0x9F, 0x40, 0x5F, 0x00, 0x20, 0x21, 0x22, 0x23, 0xFF, 0x85}
        << QStringList{"SET 4 1"} << QList<int>{4};
    QTest::newRow("junk around the off range, then a report")
        << true << QList<int>{0x40, 0x5F, 0x80, 0x9F, 0x00, 0x20, 0x21, 0x22, 0x23, 0x01, 0x45}
        << QStringList{"SET 4 0"} << allBut4;
    // Reports apply in arrival order, each with its own SET.
    QTest::newRow("0x85 then 0x45: off wins")
        << false << QList<int>{0x85, 0x45} << QStringList{"SET 4 1", "SET 4 0"} << QList<int>{};
    QTest::newRow("0x45 then 0x85: on wins")
        << false << QList<int>{0x45, 0x85} << QStringList{"SET 4 0", "SET 4 1"} << QList<int>{4};
    // A SET goes out even when it matches the state already shown.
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
    // startOn comes from a full read in which all four groups answer 0xFF; clearing the log then
    // keeps only the drain's entries.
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

    // A tick reads at most 512 times. 600 waiting take 512, then the other 88 plus the empty read,
    // 89; the third tick reads the empty line once.
    QTest::newRow("600 waiting") << 600 << 0 << QList<int>{512, 89, 1};
    QTest::newRow("512 waiting") << 512 << 0 << QList<int>{512, 1};
    // 511 bytes and the empty read make 512 reads, so the next tick still reads once.
    QTest::newRow("511 waiting") << 511 << 0 << QList<int>{512, 1};
    // At 1 ms a read, a tick stops after 20 reads. 100 bytes take five ticks, and the sixth does
    // only the empty read.
    QTest::newRow("a line that never pauses: 20 ms a tick")
        << 100 << 1000 << QList<int>{20, 20, 20, 20, 20, 1};
    // One 30 ms read overruns the tick in one go, yet its byte is kept, and the next tick finds
    // the line empty.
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
        // The 0x81 is taken in the second-to-last tick, because in every row the last tick is the
        // lone empty read.
        const bool lastByteTaken = tick >= readsPerTick.size() - 2;
        QCOMPARE(f.monitor.inputState()[0], lastByteTaken ? 1 : 0);
    }
    // An empty incoming queue shows that no byte was skipped.
    QVERIFY(f.link.incoming.empty());
}

void TestInputMonitor::openPort_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<bool>("expectedOpen");

    // Any nonzero openResult counts as open, including -1.
    QTest::newRow("opens") << 1 << true;
    QTest::newRow("negative result means open") << -1 << true;
    QTest::newRow("does not open") << 0 << false;
}

void TestInputMonitor::openPort()
{
    QFETCH(int, openResult);
    QFETCH(bool, expectedOpen);

    Fixture f;
    // openResults maps the port string to what OPENCOM returns.
    f.link.openResults["COM3:9600,N,8,1"] = static_cast<int16_t>(openResult);
    // 0x08 to group 0 turns input 3 on, which shows only if the port opened and the full read ran.
    f.answer({0x08, 0x00, 0x00, 0x00});

    QCOMPARE(f.monitor.openPort("COM3:9600,N,8,1"), expectedOpen);

    QCOMPARE(f.log.first(), QString("OPENCOM COM3:9600,N,8,1"));
    QCOMPARE(f.queries(), expectedOpen ? QList<int>({0, 1, 2, 3}) : QList<int>());
    // With no read, shown[3] is expected to stay at -1.
    QCOMPARE(f.panel.shown[3], expectedOpen ? 1 : -1);
}

void TestInputMonitor::closePort()
{
    Fixture f;
    f.monitor.closePort();
    // Closing makes one link call and no query or read.
    QCOMPARE(f.log, QStringList{"CLOSECOM"});
}

QTEST_GUILESS_MAIN(TestInputMonitor)
#include "tst_inputmonitor.moc"
