// RegisterMap: kv17d's fixed Modbus map and the answer to each request PDU,
// read from the engine's view of the module and the change counters. No I/O:
// the server hands it each request that passed the framing and the unit id,
// and sends back what it returns. Read-only: functions 02 (discrete inputs)
// and 04 (input registers) are answered, every other gets exception 01.
//
// PDU addresses (the references of mbpoll and most HMIs are one more):
//   discrete inputs   0-29     input n+1's state, 1 = on
//                     100-129  1 when input n-99's state is known and the link live
//   input registers   0        link: 1 live, 0 not
//                     1, 2     the states packed: inputs 1-16, 17-30 (bit 0 = lowest)
//                     3, 4     the known flags packed the same way
//                     100-129  changes to on the module reported, per input
//                     130-159  changes to off, likewise
// Checks in the standard's order: function (01), quantity (03), address
// range within one block (02); then a read that includes the state of an
// input that is not known answers 0x0B for the whole request.
#pragma once

#include "ChangeCounters.h"
#include "ModuleView.h"

#include <QModbusPdu>

namespace kv17d {

namespace modbus {
inline constexpr int kStatesAddress = 0;        // discrete inputs 0-29
inline constexpr int kKnownAddress = 100;       // discrete inputs 100-129
inline constexpr int kLinkRegister = 0;         // input register 0
inline constexpr int kStatesRegister = 1;       // input registers 1, 2
inline constexpr int kKnownRegister = 3;        // input registers 3, 4
inline constexpr int kRegisterBlockEnd = 5;     // input registers 0-4
inline constexpr int kToOnRegister = 100;       // input registers 100-129
inline constexpr int kToOffRegister = 130;      // input registers 130-159
inline constexpr int kMaxDiscreteInputs = 2000; // the protocol's limit for 02
inline constexpr int kMaxInputRegisters = 125;  // and for 04
} // namespace modbus

class RegisterMap
{
  public:
    RegisterMap(const ModuleView &module, const ChangeCounters &counters)
        : m_module(module), m_counters(counters)
    {
    }

    QModbusResponse answer(const QModbusPdu &request) const;

    // Whether input 0-29's state is known and the link live.
    bool known(int input) const;

  private:
    QModbusResponse discreteInputs(const QModbusPdu &request, int start, int quantity) const;
    QModbusResponse inputRegisters(const QModbusPdu &request, int start, int quantity) const;
    // The bits of inputs first to last (0-based) packed into one register.
    quint16 packedStates(int first, int last) const;
    quint16 packedKnown(int first, int last) const;

    const ModuleView &m_module;
    const ChangeCounters &m_counters;
};

} // namespace kv17d
