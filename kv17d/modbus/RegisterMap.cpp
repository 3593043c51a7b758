/*
 * Answers each request PDU from the fixed map. answer checks the function, the data length and the
 * quantity, then passes to discreteInputs or inputRegisters. Those check that the read lies in one
 * block and build a reply of a byte count followed by the data, read from ModuleView and
 * ChangeCounters at that moment. known joins the link with an input's value, and the packing
 * helpers fold up to 16 inputs into one register. No state is kept between requests.
 */
#include "RegisterMap.h"

namespace kv17d {

using namespace modbus;

namespace {

QModbusExceptionResponse exception(const QModbusPdu &request, QModbusPdu::ExceptionCode code)
{
    return QModbusExceptionResponse(request.functionCode(), code);
}

// Whether [start, start + quantity) lies within [begin, end).
bool within(int start, int quantity, int begin, int end)
{
    // A read may not cross a block's end: start 28 and quantity 3 against [0, 30) gives 31 > 30,
    // so false.
    return start >= begin && start + quantity <= end;
}

} // namespace

bool RegisterMap::known(int input) const
{
    // While the link is down every input counts as unknown, whatever value the module view still
    // holds.
    return m_module.live() && m_module.value(input) != kv17::InputValue::Unknown;
}

QModbusResponse RegisterMap::answer(const QModbusPdu &request) const
{
    const QModbusPdu::FunctionCode function = request.functionCode();
    if (function != QModbusPdu::ReadDiscreteInputs && function != QModbusPdu::ReadInputRegisters)
        return exception(request, QModbusPdu::IllegalFunction);
    const QByteArray data = request.data();
    // Functions 02 and 04 carry exactly a start address and a quantity of two bytes each; any
    // other length answers 03.
    if (data.size() != 4)
        return exception(request, QModbusPdu::IllegalDataValue);
    const auto word = [&data](int at) {
        return (static_cast<int>(static_cast<quint8>(data[at])) << 8) |
               static_cast<quint8>(data[at + 1]);
    };
    const int start = word(0);
    const int quantity = word(2);
    const int limit =
        function == QModbusPdu::ReadDiscreteInputs ? kMaxDiscreteInputs : kMaxInputRegisters;
    // Quantity is checked before the address, as the standard orders it. A quantity within the
    // protocol's limit but beyond a block is left to the address check and answers 02.
    if (quantity < 1 || quantity > limit)
        return exception(request, QModbusPdu::IllegalDataValue);
    return function == QModbusPdu::ReadDiscreteInputs ? discreteInputs(request, start, quantity)
                                                      : inputRegisters(request, start, quantity);
}

QModbusResponse RegisterMap::discreteInputs(const QModbusPdu &request, int start,
                                            int quantity) const
{
    // Start 100 with quantity 30 misses the states block but fits the known block, so first
    // becomes 0.
    const bool states = within(start, quantity, kStatesAddress, kStatesAddress + kInputCount);
    if (!states && !within(start, quantity, kKnownAddress, kKnownAddress + kInputCount))
        return exception(request, QModbusPdu::IllegalDataAddress);
    const int first = start - (states ? kStatesAddress : kKnownAddress);
    // Bits go least significant first: quantity 10 gives 2 bytes, and i = 9 sets bit 1 of byte 1.
    QByteArray bits((quantity + 7) / 8, '\0');
    for (int i = 0; i < quantity; ++i) {
        const int input = first + i;
        bool bit = known(input);
        if (states) {
            // One unknown input fails the whole states read with 0x0B rather than reporting it as
            // off; the known block reports the flag itself.
            if (!bit)
                return exception(request, QModbusPdu::GatewayTargetDeviceFailedToRespond);
            bit = m_module.value(input) == kv17::InputValue::On;
        }
        if (bit)
            bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    }
    return QModbusResponse(request.functionCode(),
                           QByteArray(1, static_cast<char>(bits.size())) + bits);
}

quint16 RegisterMap::packedStates(int first, int last) const
{
    quint16 packed = 0;
    for (int input = first; input <= last; ++input) {
        if (m_module.value(input) == kv17::InputValue::On)
            packed = static_cast<quint16>(packed | (1u << (input - first)));
    }
    return packed;
}

quint16 RegisterMap::packedKnown(int first, int last) const
{
    quint16 packed = 0;
    for (int input = first; input <= last; ++input) {
        if (known(input))
            packed = static_cast<quint16>(packed | (1u << (input - first)));
    }
    return packed;
}

QModbusResponse RegisterMap::inputRegisters(const QModbusPdu &request, int start,
                                            int quantity) const
{
    // The two register blocks are separate. Start 3 with quantity 5 (registers 3 to 7) fits
    // neither and answers 02. A read from 125 to 134 spans to-on and to-off and is allowed, as
    // both lie in 100 to 159.
    const bool status = within(start, quantity, kLinkRegister, kRegisterBlockEnd);
    if (!status && !within(start, quantity, kToOnRegister, kToOffRegister + kInputCount))
        return exception(request, QModbusPdu::IllegalDataAddress);
    // The inputs each packed register holds.
    constexpr int kLowInputs[2][2] = {{0, 15}, {16, kInputCount - 1}};
    QByteArray words;
    words.reserve(quantity * 2);
    for (int address = start; address < start + quantity; ++address) {
        quint16 value = 0;
        if (address == kLinkRegister) {
            value = m_module.live() ? 1 : 0;
        } else if (address < kKnownRegister) {
            // Register 1 takes row 0 (inputs 0 to 15) and register 2 takes row 1. A packed state
            // register needs all its inputs known, or the request answers 0x0B.
            const auto [first, last] = kLowInputs[address - kStatesRegister];
            for (int input = first; input <= last; ++input) {
                if (!known(input))
                    return exception(request, QModbusPdu::GatewayTargetDeviceFailedToRespond);
            }
            value = packedStates(first, last);
        } else if (address < kRegisterBlockEnd) {
            const auto [first, last] = kLowInputs[address - kKnownRegister];
            value = packedKnown(first, last);
        } else if (address < kToOffRegister) {
            value = m_counters.toOn(address - kToOnRegister);
        } else {
            value = m_counters.toOff(address - kToOffRegister);
        }
        // Each register is sent high byte first.
        words.append(static_cast<char>(value >> 8));
        words.append(static_cast<char>(value & 0xff));
    }
    return QModbusResponse(request.functionCode(),
                           QByteArray(1, static_cast<char>(words.size())) + words);
}

} // namespace kv17d
