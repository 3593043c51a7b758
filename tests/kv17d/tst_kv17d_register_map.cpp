// The Modbus register map without a network: each function, address, hole
// and quantity against a module of known, unknown and live states, with the
// answer or exception each gets; the packed registers and the counters.
#include "ChangeCounters.h"
#include "RegisterMap.h"

#include <QTest>

#include <array>

using kv17::InputValue;
using kv17d::ChangeCounters;
using kv17d::RegisterMap;

namespace {

class TableModule final : public kv17d::ModuleView
{
  public:
    InputValue value(int input) const override { return values[static_cast<size_t>(input)]; }
    bool live() const override { return isLive; }

    std::array<InputValue, 30> values{};
    bool isLive = true;
};

// Inputs 1, 3 and 17 on, 30 on, 9-16 unknown (a silent group), the rest off.
TableModule silentGroupModule()
{
    TableModule module;
    module.values.fill(InputValue::Off);
    for (int input : {0, 2, 16, 29})
        module.values[static_cast<size_t>(input)] = InputValue::On;
    for (int input = 8; input < 16; ++input)
        module.values[static_cast<size_t>(input)] = InputValue::Unknown;
    return module;
}

QModbusRequest read(QModbusPdu::FunctionCode function, int start, int quantity)
{
    return QModbusRequest(function, static_cast<quint16>(start), static_cast<quint16>(quantity));
}

kv17::InputChange change(int input, bool on, kv17::ChangeSource source)
{
    kv17::InputChange event;
    event.input = input;
    event.on = on;
    event.source = source;
    return event;
}

} // namespace

class TestRegisterMap : public QObject
{
    Q_OBJECT

  private slots:
    void answers_data();
    void answers();
    void moduleGone();
    void countersCountReportedEdgesOnly();
};

void TestRegisterMap::answers_data()
{
    QTest::addColumn<QModbusRequest>("request");
    // The response PDU's data (after the function code), or the exception.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("exception");

    const auto rows = [](const char *name, const QModbusRequest &request, const QByteArray &data,
                         int exception = 0) {
        QTest::newRow(name) << request << data << exception;
    };
    using F = QModbusPdu;
    const int none = 0;
    rows("states 1-8", read(F::ReadDiscreteInputs, 0, 8), QByteArray::fromHex("0105"), none);
    rows("states 17-30", read(F::ReadDiscreteInputs, 16, 14), QByteArray::fromHex("020120"), none);
    rows("state 30 alone", read(F::ReadDiscreteInputs, 29, 1), QByteArray::fromHex("0101"), none);
    rows("states 1-30 include unknown", read(F::ReadDiscreteInputs, 0, 30), {}, 0x0B);
    rows("state 9 unknown", read(F::ReadDiscreteInputs, 8, 1), {}, 0x0B);
    rows("known flags 1-30", read(F::ReadDiscreteInputs, 100, 30),
         QByteArray::fromHex("04ff00ff3f"), none);
    rows("past the states", read(F::ReadDiscreteInputs, 29, 2), {}, 0x02);
    rows("in the hole", read(F::ReadDiscreteInputs, 50, 1), {}, 0x02);
    rows("states into known", read(F::ReadDiscreteInputs, 0, 130), {}, 0x02);
    rows("past the known flags", read(F::ReadDiscreteInputs, 129, 2), {}, 0x02);
    rows("discrete quantity 0", read(F::ReadDiscreteInputs, 0, 0), {}, 0x03);
    rows("discrete quantity 2001", read(F::ReadDiscreteInputs, 0, 2001), {}, 0x03);
    rows("discrete quantity 2000 off the map", read(F::ReadDiscreteInputs, 0, 2000), {}, 0x02);
    rows("last address", read(F::ReadDiscreteInputs, 65535, 1), {}, 0x02);
    rows("link", read(F::ReadInputRegisters, 0, 1), QByteArray::fromHex("020001"), none);
    rows("link and states include unknown", read(F::ReadInputRegisters, 0, 3), {}, 0x0B);
    rows("states 17-30 packed", read(F::ReadInputRegisters, 2, 1), QByteArray::fromHex("022001"),
         none);
    rows("known flags packed", read(F::ReadInputRegisters, 3, 2), QByteArray::fromHex("0400ff3fff"),
         none);
    rows("register 5 is a hole", read(F::ReadInputRegisters, 3, 3), {}, 0x02);
    rows("counters", read(F::ReadInputRegisters, 100, 2), QByteArray::fromHex("0400000000"), none);
    rows("all counters", read(F::ReadInputRegisters, 100, 60),
         QByteArray(1, char(120)) + QByteArray(120, '\0'), none);
    rows("past the counters", read(F::ReadInputRegisters, 159, 2), {}, 0x02);
    rows("register quantity 0", read(F::ReadInputRegisters, 0, 0), {}, 0x03);
    rows("register quantity 126", read(F::ReadInputRegisters, 100, 126), {}, 0x03);
    rows("request too short", QModbusRequest(F::ReadInputRegisters, QByteArray::fromHex("0000")),
         {}, 0x03);
    for (const F::FunctionCode function :
         {F::ReadCoils, F::ReadHoldingRegisters, F::WriteSingleCoil, F::WriteSingleRegister,
          F::ReadExceptionStatus, F::Diagnostics, F::WriteMultipleCoils, F::WriteMultipleRegisters,
          F::ReportServerId, F::MaskWriteRegister, F::ReadWriteMultipleRegisters,
          F::EncapsulatedInterfaceTransport}) {
        const QByteArray name = "function " + QByteArray::number(function, 16);
        rows(name.constData(), QModbusRequest(function, QByteArray::fromHex("00000001")), {}, 0x01);
    }
}

void TestRegisterMap::answers()
{
    QFETCH(QModbusRequest, request);
    QFETCH(QByteArray, data);
    QFETCH(int, exception);
    const TableModule module = silentGroupModule();
    const ChangeCounters counters;
    const RegisterMap map(module, counters);
    const QModbusResponse response = map.answer(request);
    if (exception != 0) {
        QVERIFY(response.isException());
        QCOMPARE(static_cast<int>(response.exceptionCode()), exception);
        QCOMPARE(static_cast<int>(response.functionCode() & 0x7f),
                 static_cast<int>(request.functionCode()));
    } else {
        QVERIFY2(!response.isException(), qPrintable(QString::number(response.exceptionCode())));
        QCOMPARE(response.functionCode(), request.functionCode());
        QCOMPARE(response.data().toHex(), data.toHex());
    }
}

// No link: the link register 0, every state 0x0B, the known flags 0.
void TestRegisterMap::moduleGone()
{
    TableModule module = silentGroupModule();
    module.isLive = false;
    const ChangeCounters counters;
    const RegisterMap map(module, counters);
    QCOMPARE(map.answer(read(QModbusPdu::ReadInputRegisters, 0, 1)).data().toHex(), "020000");
    QCOMPARE(map.answer(read(QModbusPdu::ReadInputRegisters, 3, 2)).data().toHex(), "0400000000");
    QCOMPARE(map.answer(read(QModbusPdu::ReadDiscreteInputs, 100, 30)).data().toHex(),
             "0400000000");
    for (const QModbusRequest &request :
         {read(QModbusPdu::ReadDiscreteInputs, 0, 1), read(QModbusPdu::ReadInputRegisters, 1, 1),
          read(QModbusPdu::ReadInputRegisters, 2, 1)})
        QCOMPARE(map.answer(request).exceptionCode(),
                 QModbusPdu::GatewayTargetDeviceFailedToRespond);
}

// Reports count by the state they bring, a full read not at all; 16 bits, wrapping.
void TestRegisterMap::countersCountReportedEdgesOnly()
{
    using kv17::ChangeSource;
    ChangeCounters counters;
    counters.count(change(4, true, ChangeSource::FullRead));
    counters.count(change(4, false, ChangeSource::FullRead));
    QCOMPARE(counters.toOn(4), 0);
    QCOMPARE(counters.toOff(4), 0);
    for (int i = 0; i < 65537; ++i) {
        counters.count(change(4, true, ChangeSource::StateReport));
        counters.count(change(4, false, ChangeSource::StateReport));
    }
    counters.count(change(29, true, ChangeSource::StateReport));
    QCOMPARE(counters.toOn(4), 1);
    QCOMPARE(counters.toOff(4), 1);
    QCOMPARE(counters.toOn(29), 1);
    QCOMPARE(counters.toOff(29), 0);

    const TableModule module = silentGroupModule();
    const RegisterMap map(module, counters);
    const QModbusResponse on = map.answer(read(QModbusPdu::ReadInputRegisters, 104, 1));
    QCOMPARE(on.data().toHex(), "020001");
    const QModbusResponse last = map.answer(read(QModbusPdu::ReadInputRegisters, 129, 2));
    QCOMPARE(last.data().toHex(), "04000100"
                                  "00");
}

QTEST_GUILESS_MAIN(TestRegisterMap)
#include "tst_kv17d_register_map.moc"
