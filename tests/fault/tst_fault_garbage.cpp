// Garbage on the line: thousands of seeded random bytes, every value from 0
// to 255 among them, reach the connected window. It must take them all and
// end showing exactly what the state reports among them say, which a small
// model of the protocol works out independently.
#include "WindowUnderTest.h"

#include <SimulatorProcess.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <random>

namespace {

const char *const kPattern = "11000000_00100000_00000001_000011";

std::array<int, 30> patternStates()
{
    std::array<int, 30> states{};
    for (int input : {0, 1, 10, 23, 28, 29})
        states[input] = 1;
    return states;
}

// The last report for an input wins; other bytes, and inputs never named,
// change nothing.
std::array<int, 30> expectedStates(std::array<int, 30> states, const QByteArray &stream)
{
    for (const char byte : stream) {
        const int value = static_cast<unsigned char>(byte);
        if (value >= 0x81 && value <= 0x9E)
            states[value - 0x81] = 1;
        else if (value >= 0x41 && value <= 0x5E)
            states[value - 0x41] = 0;
    }
    return states;
}

bool namesInput(int value, const QList<int> &inputs)
{
    for (int input : inputs)
        if (value == 0x41 + input || value == 0x81 + input)
            return true;
    return false;
}

// Every byte value once in a shuffled order, then random bytes up to length;
// the reports for the withheld inputs are left out throughout.
QByteArray garbage(quint32 seed, int length, const QList<int> &withheld)
{
    std::mt19937 random(seed);
    QByteArray stream;
    for (int value = 0; value < 256; ++value)
        if (!namesInput(value, withheld))
            stream += char(value);
    std::shuffle(stream.begin(), stream.end(), random);
    std::uniform_int_distribution<int> anyByte(0, 255);
    while (stream.size() < length) {
        const int value = anyByte(random);
        if (!namesInput(value, withheld))
            stream += char(value);
    }
    return stream;
}

QStringList table(const std::array<int, 30> &states)
{
    QStringList rows;
    for (int input = 0; input < 30; ++input)
        rows << QStringLiteral("input %1: %2").arg(input + 1).arg(states[input]);
    return rows;
}

} // namespace

class TestGarbage : public QObject
{
    Q_OBJECT

  private slots:
    void randomBytesLeaveWhatTheReportsSay_data();
    void randomBytesLeaveWhatTheReportsSay();
};

void TestGarbage::randomBytesLeaveWhatTheReportsSay_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QList<int>>("withheld");
    QTest::newRow("every byte, seed 1") << quint32(1) << QList<int>{};
    QTest::newRow("every byte, seed 1217") << quint32(1217) << QList<int>{};
    QTest::newRow("no reports for inputs 3, 14 and 30") << quint32(7) << QList<int>{2, 13, 29};
}

void TestGarbage::randomBytesLeaveWhatTheReportsSay()
{
    QFETCH(quint32, seed);
    QFETCH(QList<int>, withheld);
    const QByteArray stream = garbage(seed, 3000, withheld);
    const std::array<int, 30> expected = expectedStates(patternStates(), stream);

    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", kPattern}));
    qputenv("QUARN_COM1", sim.terminal().toLocal8Bit());
    WindowUnderTest window;
    QVERIFY(window.load());
    window.form().show();
    QCOMPARE(window.shown(), patternStates());

    // Sent in chunks: the simulator takes a line of at most 4 KiB.
    constexpr int kChunk = 200;
    for (qsizetype at = 0; at < stream.size(); at += kChunk)
        sim.command("send " + stream.mid(at, kChunk).toHex(' '));
    // 3000 bytes take about three seconds at 9600 baud.
    // One reply for each query of the full read (a group is asked again when
    // its reply came late on a loaded machine).
    const qsizetype replies = sim.log().filter(QRegularExpression("^rx 0x2")).size();
    QTRY_COMPARE_WITH_TIMEOUT(sim.log().filter(QRegularExpression("^tx ")).size(),
                              replies + stream.size(), 30000);
    QCOMPARE(sim.log().filter(QRegularExpression("^drop ")), QStringList{});

    // Three more ticks take whatever was still waiting, two ticks' worth at most.
    QSignalSpy ticks(window.timer(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 10000);
    QCOMPARE(table(window.shown()), table(expected));
    const InputState &state = window.form().inputState();
    std::array<int, 30> cells{};
    std::copy_n(state.begin(), 30, cells.begin());
    QCOMPARE(table(cells), table(expected));
    QCOMPARE(state[30], 0);
    for (int input : withheld)
        QCOMPARE(window.shown()[input], patternStates()[input]);
    QVERIFY(window.messages.isEmpty());
}

QTEST_MAIN(TestGarbage)
#include "tst_fault_garbage.moc"
