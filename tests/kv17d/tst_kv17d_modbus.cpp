// kv17d's Modbus TCP server end to end: the real program against the
// simulator, read by Debian's mbpoll and pymodbus and by raw sockets on
// loopback. The map after a full read, reports and counted pulses, a silent
// group, the module gone and back; a table of requests with the exception
// each gets; bad frames and slow clients beside a healthy client; more
// clients than max_clients; MQTT and Modbus at once; a listen address that
// cannot be taken.
#include "Kv17dFixture.h"
#include "Kv17dProcess.h"
#include "ModbusClients.h"
#include "MosquittoBroker.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kv17dtest;

namespace {

// Upper bound for each wait: the live poll in waitLive, the QTRY_* retries and the closedWithin
// checks on clients that kv17d should drop.
constexpr int kTimeoutMs = 15000;
// mbpoll counts references from 1 while pymodbus counts from 0, so mbpoll reference 1 and pymodbus
// address 0 both name input 1, and 101 and 100 both name the first known flag.
constexpr int kDiscrete = 1; // mbpoll's -t
constexpr int kRegisters = 3;

// Any character other than '1' gives 0, so "1x1" yields {1, 0, 1}, the order mbpoll and pymodbus
// list discrete inputs in.
QList<int> bits(const QString &pattern)
{
    QList<int> values;
    for (const QChar c : pattern)
        values << (c == '1' ? 1 : 0);
    return values;
}

// Inputs as a register packs them: the first in bit 0.
int packed(const QString &pattern)
{
    // Character i sets bit i: "1011" gives 1|4|8 = 13. Callers pass at most 16 characters, one
    // register's worth.
    int value = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i)
        value |= pattern[i] == '1' ? 1 << i : 0;
    return value;
}

// A read that succeeded with the given values and exception code 0; the third member stays empty.
ModbusRead values(const QList<int> &list)
{
    return {list, 0, {}};
}

// A read refused with the given Modbus exception code and no values.
ModbusRead exceptionRead(int code)
{
    return {{}, code, {}};
}

// kv17d serving Modbus on a free loopback port, on a simulator.
struct ModbusModule
{
    // Declared before kv17d so that kv17d is destroyed first, while the simulator's terminal still
    // exists.
    SimulatorProcess sim;
    Kv17dProcess kv17d;
    // The Modbus TCP port kv17d listens on; 0 until start has picked one.
    int port = 0;

    // Returns an empty string on success, else what went wrong. The simulator starts first because
    // kv17d's port 1 needs its terminal. With a link path, the simulator gets --link and kv17d
    // opens that path, so a second simulator can later take the same path over.
    QString start(const QStringList &simulatorOptions, const QByteArray &more = {},
                  const QString &link = {})
    {
        if (!sim.start(link.isEmpty() ? simulatorOptions
                                      : QStringList{"--link", link} + simulatorOptions))
            return sim.errorString();
        kv17d.setPort(1, link.isEmpty() ? sim.terminal() : link);
        // The port comes free here, but nothing holds it until kv17d binds it.
        port = MosquittoBroker::freePort();
        if (!kv17d.start(modbusConfiguration(port, more)))
            return "kv17d did not start";
        return {};
    }
    // Waits for the link register to read 1: the full read is done.
    bool waitLive()
    {
        // Reconnects whenever the socket is down, because kv17d may not be listening yet or may
        // have dropped the client. Asks for input register 0 every 50 ms until kTimeoutMs has
        // passed.
        RawModbusClient client;
        QElapsedTimer waiting;
        waiting.start();
        while (waiting.elapsed() < kTimeoutMs) {
            if (client.socket().state() != QAbstractSocket::ConnectedState)
                client.connectTo(port);
            const auto answer = client.ask(RawModbusClient::readPdu(4, 0, 1));
            // Function 4, two data bytes, value 0x0001: the link register reads 1.
            if (answer && *answer == QByteArray::fromHex("04020001"))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
};

} // namespace

class TestKv17dModbus : public QObject
{
    Q_OBJECT

  private slots:
    // Starts m_shared once for the whole run; requests, badFramesAndSlowClients,
    // pipelinedRequestsAnsweredInOrder and clientThatDoesNotReadIsClosed all read it.
    void initTestCase();
    void mapAfterFullReadReportsAndPulses();
    void silentGroupAndModuleGoneAndBack();
    void requests_data();
    void requests();
    void badFramesAndSlowClients_data();
    void badFramesAndSlowClients();
    void pipelinedRequestsAnsweredInOrder();
    void clientThatDoesNotReadIsClosed();
    void leastRecentlyActiveMakesRoom();
    void idleConnectionClosed();
    void mqttAndModbusAtOnceAndIpv6();
    void listenAddressTaken();

  private:
    // One kv17d for the request and frame tables: inputs 9-16 silent.
    ModbusModule m_shared;
};

void TestKv17dModbus::initTestCase()
{
    // Inputs 1, 3, 17 and 30 are on. The hex replies in requests_data and the "020105" polls
    // depend on this: inputs 1 and 3 pack to 0x05.
    const QString problem =
        m_shared.start({"--ignore-query", "0x21", "--pattern", "101000000000000010000000000001"});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(m_shared.waitLive(), qPrintable(m_shared.kv17d.errors()));
}

void TestKv17dModbus::mapAfterFullReadReportsAndPulses()
{
    // Its own module, so the reports and pulses below cannot disturb the shared one.
    const QString pattern = "101100111000101011110000110101";
    ModbusModule module;
    const QString problem = module.start({"--pattern", pattern});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(module.waitLive(), qPrintable(module.kv17d.errors()));

    // The states by two clients, with the unit ids each sends.
    QCOMPARE(mbpollRead(module.port, kDiscrete, 1, 30), values(bits(pattern)));
    QCOMPARE(pymodbusRead(module.port, "discrete", 0, 30), values(bits(pattern)));
    QCOMPARE(pymodbusRead(module.port, "discrete", 0, 30, 255), values(bits(pattern)));
    // Known flags all 1; the link, the packed states and flags.
    QCOMPARE(mbpollRead(module.port, kDiscrete, 101, 30), values(QList<int>(30, 1)));
    // Register 1 packs inputs 1-16, so "1011001110001010" gives bits 0, 2, 3, 6, 7, 8, 12 and 14 =
    // 20941. Register 2 packs inputs 17-30 into 14 bits, which is why register 4, the flags for
    // that half, is 0x3fff.
    const int low = packed(pattern.left(16));
    const int high = packed(pattern.mid(16));
    QCOMPARE(pymodbusRead(module.port, "registers", 0, 5), values({1, low, high, 0xffff, 0x3fff}));
    // No report yet: every counter 0.
    QCOMPARE(pymodbusRead(module.port, "registers", 100, 60), values(QList<int>(60, 0)));

    // A report; then a pulse of input 2 as short as the simulator makes it,
    // between two polls: its counters tell the PLC it happened.
    module.sim.command("on 2");
    module.sim.command("off 4");
    module.sim.command("on 5");
    module.sim.command("off 5");
    // Zero-based index: expected[1] is input 2 and expected[3] is input 4. Input 5 ends as it
    // began, so the states do not show it.
    QString expected = pattern;
    expected[1] = '1';
    expected[3] = '0';
    QTRY_COMPARE_WITH_TIMEOUT(pymodbusRead(module.port, "discrete", 0, 30), values(bits(expected)),
                              kTimeoutMs);
    // The counters, not the states, show the pulse. First block: input 2 switched on once and
    // input 5 once. Second block at 131: input 4 switched off once and input 5 once.
    QTRY_COMPARE_WITH_TIMEOUT(mbpollRead(module.port, kRegisters, 101, 5), values({0, 1, 0, 0, 1}),
                              kTimeoutMs);
    QCOMPARE(mbpollRead(module.port, kRegisters, 131, 5), values({0, 0, 0, 1, 1}));
    // Input 30 starts on (the pattern's last character), so 20 toggles are 10 switches off and 10
    // on: 10 in each of its counters, at 129 and 159.
    for (int i = 0; i < 20; ++i)
        module.sim.command("toggle 30");
    QTRY_COMPARE_WITH_TIMEOUT(pymodbusRead(module.port, "registers", 129, 1), values({10}),
                              kTimeoutMs);
    QCOMPARE(pymodbusRead(module.port, "registers", 159, 1), values({10}));
    // Nothing read from the module for any of it: a request causes no serial traffic.
    const qsizetype queries = module.sim.countStartingWith("rx ");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(pymodbusRead(module.port, "discrete", 0, 30).exception, 0);
    QCOMPARE(module.sim.countStartingWith("rx "), queries);
}

void TestKv17dModbus::silentGroupAndModuleGoneAndBack()
{
    // The link path lives in a temporary folder, so the simulator started after the kill can reuse
    // the same name.
    QTemporaryDir folder;
    const QString link = folder.filePath("module-com1");
    ModbusModule module;
    // Inputs 9-16 do not answer the full read; 1 and 12 on.
    QString problem = module.start({"--ignore-query", "0x21", "--pattern", "0x801"}, {}, link);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(module.waitLive(), qPrintable(module.kv17d.errors()));

    // Reads that include the silent group: 0x0B, never 0.
    QCOMPARE(mbpollRead(module.port, kDiscrete, 1, 30).values, QList<int>());
    QCOMPARE(pymodbusRead(module.port, "discrete", 0, 30), exceptionRead(0x0B));
    // Asking for input 12 alone still fails: it belongs to the silent group.
    QCOMPARE(pymodbusRead(module.port, "discrete", 11, 1), exceptionRead(0x0B));
    // Register 1 packs inputs 1-16 and so covers the silent group. Register 2 covers only inputs
    // 17-30 and reads 0.
    QCOMPARE(pymodbusRead(module.port, "registers", 1, 1), exceptionRead(0x0B));
    QCOMPARE(pymodbusRead(module.port, "discrete", 0, 8), values(bits("10000000")));
    QCOMPARE(pymodbusRead(module.port, "registers", 2, 1), values({0}));
    // Flags 1-8 and 17-30 are 1 and 9-16 are 0, matching registers 3 and 4 as 0x00ff and 0x3fff.
    QCOMPARE(pymodbusRead(module.port, "discrete", 100, 30),
             values(bits("111111110000000011111111111111")));
    QCOMPARE(pymodbusRead(module.port, "registers", 3, 2), values({0x00ff, 0x3fff}));

    // A report makes its input known again.
    module.sim.command("off 12");
    QTRY_COMPARE_WITH_TIMEOUT(pymodbusRead(module.port, "discrete", 11, 1), values({0}),
                              kTimeoutMs);
    QCOMPARE(pymodbusRead(module.port, "discrete", 100, 16), values(bits("1111111100010000")));
    QCOMPARE(pymodbusRead(module.port, "registers", 130, 30).values.value(11), 1);

    // The module gone: link 0, states 0x0B, known flags 0, counters kept.
    QVERIFY(module.sim.kill());
    QTRY_COMPARE_WITH_TIMEOUT(pymodbusRead(module.port, "registers", 0, 1), values({0}),
                              kTimeoutMs);
    QCOMPARE(pymodbusRead(module.port, "discrete", 0, 1), exceptionRead(0x0B));
    QCOMPARE(pymodbusRead(module.port, "registers", 2, 1), exceptionRead(0x0B));
    QCOMPARE(pymodbusRead(module.port, "registers", 3, 2), values({0, 0}));
    QCOMPARE(mbpollRead(module.port, kDiscrete, 101, 30), values(QList<int>(30, 0)));
    QCOMPARE(pymodbusRead(module.port, "registers", 130, 30).values.value(11), 1);

    // The module back, every group answering.
    SimulatorProcess back;
    // A new simulator on the same link path with 0x30000000, bits 28 and 29, which are inputs 29
    // and 30. All flags return as 0xffff and 0x3fff.
    QVERIFY(back.start({"--link", link, "--pattern", "0x30000000"}));
    // Link register back to 1. The states are then awaited separately, since the first answer may
    // come before the new values reach the map.
    QVERIFY(module.waitLive());
    QTRY_COMPARE_WITH_TIMEOUT(mbpollRead(module.port, kDiscrete, 1, 30),
                              values(bits(QString(28, '0') + "11")), kTimeoutMs);
    QCOMPARE(pymodbusRead(module.port, "registers", 3, 2), values({0xffff, 0x3fff}));
}

void TestKv17dModbus::requests_data()
{
    QTest::addColumn<quint8>("unit");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    // readPdu takes a function code, a start address and a quantity, as the rows below use it.
    const auto read = &RawModbusClient::readPdu;
    const auto row = [](const char *name, quint8 unit, const QByteArray &request,
                        const QByteArray &reply) {
        // Replies are written as hex text and converted here; requests are already bytes.
        QTest::newRow(name) << unit << request << QByteArray::fromHex(reply);
    };
    // The shared module: inputs 1, 3, 17 and 30 on, 9-16 silent.
    row("states 1-8", 1, read(2, 0, 8), "020105");
    // Inputs 17-30 take two bytes: input 17 is bit 0 of the first byte (0x01) and input 30 is bit
    // 5 of the second (0x20).
    row("states 17-30", 1, read(2, 16, 14), "02020120");
    row("states with the silent group", 1, read(2, 0, 30), "820b");
    // Thirty flags in four bytes: ff for 1-8, 00 for the silent 9-16, ff for 17-24 and 3f for
    // 25-30.
    row("known flags", 1, read(2, 100, 30), "0204ff00ff3f");
    row("unit 0", 0, read(2, 0, 8), "020105");
    row("unit 255", 255, read(2, 0, 8), "020105");
    // Only units 0, 1 and 255 are served; any other unit gets exception 0x0A.
    row("unit 2", 2, read(2, 0, 8), "820a");
    row("unit 247", 247, read(4, 0, 1), "840a");
    row("link register", 1, read(4, 0, 1), "04020001");
    row("registers 1-5 with the silent group", 1, read(4, 0, 5), "840b");
    row("known registers", 1, read(4, 3, 2), "040400ff3fff");
    // 60 registers make 120 data bytes (0x78), all zero: 240 hex digits.
    row("counters", 1, read(4, 100, 60), "0478" + QByteArray(240, '0'));
    // Addresses 30-99 are a hole between the states and the flags. A read that runs into the hole
    // fails whole, with exception 02.
    row("hole between states and flags", 1, read(2, 30, 1), "8202");
    row("states into the hole", 1, read(2, 25, 10), "8202");
    // Registers 0-4 are followed by a hole up to the counters at 100-159. A read that runs past
    // 159 gets 02, as does the top address.
    row("register hole", 1, read(4, 5, 1), "8402");
    row("past the counters", 1, read(4, 159, 2), "8402");
    row("last address", 1, read(4, 65535, 1), "8402");
    // Quantities outside 1-2000 inputs or 1-125 registers, the Modbus limits, get exception 03.
    row("discrete quantity 0", 1, read(2, 0, 0), "8203");
    row("discrete quantity 2001", 1, read(2, 0, 2001), "8203");
    row("register quantity 0", 1, read(4, 100, 0), "8403");
    row("register quantity 126", 1, read(4, 100, 126), "8403");
    // Each function other than 2 and 4 is answered with its code plus 0x80 and exception 01. For
    // 0x80 the high bit is already set, so the reply starts 80.
    row("read coils", 1, read(1, 0, 1), "8101");
    row("read holding registers", 1, read(3, 0, 1), "8301");
    row("write single coil", 1, QByteArray::fromHex("050000ff00"), "8501");
    row("write single register", 1, QByteArray::fromHex("0600000001"), "8601");
    row("read exception status", 1, QByteArray::fromHex("07"), "8701");
    row("diagnostics echo", 1, QByteArray::fromHex("0800001234"), "8801");
    row("write multiple coils", 1, QByteArray::fromHex("0f0000000801ff"), "8f01");
    row("write multiple registers", 1, QByteArray::fromHex("1000000001020001"), "9001");
    row("report server id", 1, QByteArray::fromHex("11"), "9101");
    row("read/write multiple registers", 1, QByteArray::fromHex("170000000100000001020001"),
        "9701");
    row("device identification", 1, QByteArray::fromHex("2b0e0100"), "ab01");
    row("user function 0x41", 1, QByteArray::fromHex("41"), "c101");
    // A read PDU must be exactly five bytes. Shorter or longer gets 03 rather than being cut or
    // padded.
    row("read with a short PDU", 1, QByteArray::fromHex("040000"), "8403");
    row("read with bytes to spare", 1, QByteArray::fromHex("04000000010000"), "8403");
    row("function 0x80", 1, QByteArray::fromHex("80"), "8001");
}

// Every exception above must leave the connection open: the follow-up read of the link register
// runs on the same socket.
void TestKv17dModbus::requests()
{
    QFETCH(quint8, unit);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    RawModbusClient client;
    QVERIFY(client.connectTo(m_shared.port));
    const std::optional<QByteArray> answer = client.ask(request, unit);
    QVERIFY2(answer, "no reply");
    QCOMPARE(answer->toHex(), reply.toHex());
    // The connection stays and answers the next request.
    QCOMPARE(client.ask(RawModbusClient::readPdu(4, 0, 1)).value_or("").toHex(), "04020001");
}

void TestKv17dModbus::badFramesAndSlowClients_data()
{
    // Each row pits one bad or slow client against the shared module.
    QTest::addColumn<QList<QByteArray>>("pieces"); // sent one after the other
    QTest::addColumn<int>("pauseMs");              // between pieces
    QTest::addColumn<bool>("closed");              // the server closes it
    QTest::addColumn<QByteArray>("reply");         // else this reply PDU at the end
    // A 12-byte frame (7-byte header plus 5-byte PDU) with transaction 7, unit 1, reading the link
    // register.
    const QByteArray link = RawModbusClient::frame(7, 1, RawModbusClient::readPdu(4, 0, 1));
    QList<QByteArray> bytes;
    for (const char c : link)
        bytes << QByteArray(1, c);
    // Twelve bytes at 300 ms each is about 3.6 s for one frame, and kv17d must wait for it rather
    // than drop the client.
    QTest::newRow("one byte every 300 ms") << bytes << 300 << false << QByteArray("04020001");
    QTest::newRow("half a frame, a pause, the rest")
        << QList<QByteArray>{link.left(5), link.mid(5)} << 3000 << false << QByteArray("04020001");
    QTest::newRow("wrong protocol id")
        << QList<QByteArray>{RawModbusClient::frame(7, 1, RawModbusClient::readPdu(4, 0, 1), 1)}
        << 0 << true << QByteArray();
    // A header whose length is 0 leaves no room for even the unit id.
    QTest::newRow("length 0") << QList<QByteArray>{QByteArray::fromHex("00070000000001")} << 0
                              << true << QByteArray();
    QTest::newRow("length 1, a unit id alone")
        << QList<QByteArray>{QByteArray::fromHex("0007000000010104")} << 0 << true << QByteArray();
    // Length 255 is one more than a unit id plus a 253-byte PDU, the largest Modbus allows.
    QTest::newRow("length 255") << QList<QByteArray>{QByteArray::fromHex("000700000"
                                                                         "0ff01") +
                                                     QByteArray(254, '\4')}
                                << 0 << true << QByteArray();
    QTest::newRow("length 65535") << QList<QByteArray>{QByteArray::fromHex("0007000"
                                                                           "0ffff01")}
                                  << 0 << true << QByteArray();
    QTest::newRow("garbage burst")
        << QList<QByteArray>{QByteArray("GET / HTTP/1.1\r\nHost: plc\r\n\r\n").repeated(100)} << 0
        << true << QByteArray();
    // A valid frame does not save a connection whose following bytes are garbage.
    QTest::newRow("good frame then garbage")
        << QList<QByteArray>{link + QByteArray(64, '\xff')} << 0 << true << QByteArray();
}

// Each bad client beside a healthy one polling all along.
void TestKv17dModbus::badFramesAndSlowClients()
{
    // The healthy client is checked throughout to show one bad client never stalls another.
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, pauseMs);
    QFETCH(bool, closed);
    QFETCH(QByteArray, reply);
    RawModbusClient healthy;
    QVERIFY(healthy.connectTo(m_shared.port));
    RawModbusClient bad;
    QVERIFY(bad.connectTo(m_shared.port));
    int healthyAnswers = 0;
    // QCOMPARE inside the lambda returns only from the lambda, so the loop checks
    // currentTestFailed and stops itself.
    const auto poll = [&] {
        QCOMPARE(healthy.ask(RawModbusClient::readPdu(2, 0, 8)).value_or("").toHex(), "020105");
        ++healthyAnswers;
    };
    for (const QByteArray &piece : pieces) {
        bad.send(piece);
        QElapsedTimer pause;
        pause.start();
        // A do-while, so even with pauseMs 0 the healthy client polls once per piece. With the
        // last poll, that makes healthyAnswers exceed the number of pieces.
        do {
            poll();
            if (QTest::currentTestFailed())
                return;
            QTest::qWait(20);
        } while (pause.elapsed() < pauseMs);
    }
    if (closed) {
        QVERIFY(bad.closedWithin(kTimeoutMs));
    } else {
        const auto answer = bad.reply();
        QVERIFY(answer);
        // The reply must carry the transaction id 7 that the frame was sent with.
        QCOMPARE(answer->first, quint16(7));
        QCOMPARE(answer->second.toHex(), reply);
    }
    poll();
    QVERIFY(healthyAnswers > static_cast<int>(pieces.size()));
}

void TestKv17dModbus::pipelinedRequestsAnsweredInOrder()
{
    RawModbusClient client;
    QVERIFY(client.connectTo(m_shared.port));
    QByteArray burst;
    // One write of 100 frames, odd transactions to unit 1 and even to unit 0. The replies must
    // come back one by one in transaction order.
    for (quint16 transaction = 1; transaction <= 100; ++transaction)
        burst += RawModbusClient::frame(transaction, transaction % 2 ? 1 : 0,
                                        RawModbusClient::readPdu(4, 0, 1));
    client.send(burst);
    for (quint16 transaction = 1; transaction <= 100; ++transaction) {
        const auto answer = client.reply();
        QVERIFY(answer);
        QCOMPARE(answer->first, transaction);
        QCOMPARE(answer->second.toHex(), "04020001");
    }
}

// Requests sent without ever reading an answer: kv17d holds a bounded amount
// of answers and then closes that connection alone.
void TestKv17dModbus::clientThatDoesNotReadIsClosed()
{
    RawModbusClient healthy;
    QVERIFY(healthy.connectTo(m_shared.port));
    QTcpSocket greedy;
    // A one-byte read buffer keeps Qt from draining the socket, so kv17d's replies back up on its
    // side.
    greedy.setReadBufferSize(1);
    greedy.connectToHost("127.0.0.1", static_cast<quint16>(m_shared.port));
    QVERIFY(greedy.waitForConnected(5000));
    QByteArray burst;
    // Each request asks for all 60 counters, a 120-byte reply, so the replies pile up much faster
    // than the requests.
    for (int i = 0; i < 10000; ++i)
        burst += RawModbusClient::frame(static_cast<quint16>(i), 1,
                                        RawModbusClient::readPdu(4, 100, 60));
    QElapsedTimer sending;
    sending.start();
    // Sends until kv17d drops the socket or 60 s pass. Every round, the healthy client must still
    // be answered.
    while (greedy.state() == QAbstractSocket::ConnectedState && sending.elapsed() < 60000) {
        greedy.write(burst);
        greedy.waitForBytesWritten(100);
        QCOMPARE(healthy.ask(RawModbusClient::readPdu(4, 0, 1)).value_or("").toHex(), "04020001");
    }
    QVERIFY(greedy.state() != QAbstractSocket::ConnectedState);
    QTRY_VERIFY(m_shared.kv17d.errors().contains("does not read its answers"));
}

void TestKv17dModbus::leastRecentlyActiveMakesRoom()
{
    ModbusModule module;
    // max_clients = 3 lets three clients in; a fourth forces one of them out.
    const QString problem = module.start({"--pattern", "0x1"}, "max_clients = 3\n");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(module.waitLive());
    std::array<RawModbusClient, 3> clients;
    for (RawModbusClient &client : clients) {
        QVERIFY(client.connectTo(module.port));
        // Each client asks once, so all three have been active and the first is the oldest.
        QVERIFY(client.ask(RawModbusClient::readPdu(4, 0, 1)));
    }
    // The first asks again: the second is now the least recently active.
    QVERIFY(clients[0].ask(RawModbusClient::readPdu(4, 0, 1)));
    RawModbusClient newcomer;
    QVERIFY(newcomer.connectTo(module.port));
    QCOMPARE(newcomer.ask(RawModbusClient::readPdu(4, 0, 1)).value_or("").toHex(), "04020001");
    // The newcomer is answered and the second client, the least recently active, is closed. The
    // first and third keep working.
    QVERIFY(clients[1].closedWithin(kTimeoutMs));
    QVERIFY(clients[0].ask(RawModbusClient::readPdu(4, 0, 1)));
    QVERIFY(clients[2].ask(RawModbusClient::readPdu(4, 0, 1)));
    // mbpoll still gets in, and someone else makes room.
    QCOMPARE(mbpollRead(module.port, kDiscrete, 1, 1), values({1}));
    QTRY_VERIFY(module.kv17d.errors().contains("least recently active"));
    // A clean end with connections open.
    QVERIFY(module.kv17d.terminate(5000));
    QCOMPARE(module.kv17d.exitCode(), 0);
}

void TestKv17dModbus::idleConnectionClosed()
{
    ModbusModule module;
    // idle_timeout = 1 closes a connection after a short silence.
    const QString problem = module.start({"--pattern", "0x1"}, "idle_timeout = 1\n");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(module.waitLive());
    RawModbusClient quiet;
    QVERIFY(quiet.connectTo(module.port));
    RawModbusClient halfFrame;
    QVERIFY(halfFrame.connectTo(module.port));
    // Five bytes of a frame header and nothing more: a started frame does not keep the connection
    // open.
    halfFrame.send(QByteArray::fromHex("0001000000"));
    QVERIFY(quiet.closedWithin(kTimeoutMs));
    QVERIFY(halfFrame.closedWithin(kTimeoutMs));
}

void TestKv17dModbus::mqttAndModbusAtOnceAndIpv6()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x5"}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    const int port = MosquittoBroker::freePort();
    // The configuration sets both MQTT (broker port, name m1) and a [modbus] section listening on
    // IPv6 loopback at [::1].
    QVERIFY(kv17d.start(Kv17dProcess::configuration(
        broker.port(), "m1", "[modbus]\nlisten = [::1]:" + QByteArray::number(port) + "\n")));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    // Pattern 0x5 turns on inputs 1 and 3.
    QTRY_COMPARE_WITH_TIMEOUT(pymodbusRead(port, "discrete", 0, 4, 1, "::1"), values({1, 0, 1, 0}),
                              kTimeoutMs);
    // One report must reach both sides: ON on input/4 over MQTT and input 4 over Modbus.
    sim.command("on 4");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "input/4")).value_or(""),
                              QByteArray("ON"), kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(pymodbusRead(port, "discrete", 0, 4, 1, "::1"), values({1, 0, 1, 1}),
                              kTimeoutMs);
    QVERIFY(kv17d.terminate(5000));
    QCOMPARE(kv17d.exitCode(), 0);
    // On a clean stop kv17d publishes offline on its status topic.
    QCOMPARE(subscriber.last(topic("m1", "status")).value_or(""), QByteArray("offline"));
}

void TestKv17dModbus::listenAddressTaken()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    Kv17dProcess kv17d;
    QVERIFY(kv17d.start(modbusConfiguration(taken.serverPort())));
    // kv17d must exit by itself with a nonzero code rather than run without its listener.
    QVERIFY(kv17d.process().waitForFinished(kTimeoutMs));
    QVERIFY(kv17d.exitCode() != 0);
    const QString errors = kv17d.errors();
    QVERIFY2(errors.contains("127.0.0.1:" + QString::number(taken.serverPort())) &&
                 errors.contains("in use", Qt::CaseInsensitive),
             qPrintable(errors));
}

// No GUI: one QCoreApplication runs every slot in declaration order.
QTEST_GUILESS_MAIN(TestKv17dModbus)
#include "tst_kv17d_modbus.moc"
