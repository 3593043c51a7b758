// ModuleModel: the simulated module's 30 inputs and the codes it speaks.
//
// Inputs are numbered 1 to 30, as the window labels them. The simulator's
// command parser, its options and its event loop use this unit; it does no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv17sim {

inline constexpr int kInputCount = 30;
inline constexpr int kGroupSize = 8;

// Queries: 0x20 + g asks for inputs 8g+1 to 8g+8 (the last group has only six).
inline constexpr uint8_t kFirstQuery = 0x20;
inline constexpr uint8_t kLastQuery = 0x23;
// Bits 6 and 7 of the last group's reply carry no input.
inline constexpr uint8_t kLastGroupJunkBits = 0xC0;

// A state report is one of these bases plus the input's label number.
inline constexpr uint8_t kReportOffBase = 0x40;
inline constexpr uint8_t kReportOnBase = 0x80;

// All 30 inputs as a bit mask: bit n-1 is input n, 1 = on.
using InputMask = uint32_t;
inline constexpr InputMask kAllInputs = (InputMask{1} << kInputCount) - 1;

uint8_t stateReport(int input, bool on);
bool isQuery(uint8_t byte);

class ModuleModel
{
  public:
    explicit ModuleModel(InputMask inputs = 0) : m_inputs(inputs & kAllInputs) {}

    InputMask inputs() const { return m_inputs; }
    bool isOn(int input) const;

    // Each returns the state reports its change causes, in input order;
    // nothing when the inputs already were that way.
    std::vector<uint8_t> set(int input, bool on);
    std::vector<uint8_t> toggle(int input);
    std::vector<uint8_t> setAll(InputMask inputs);

    // The reply to a query byte; junkBits sets the unused bits of the last group.
    uint8_t replyTo(uint8_t query, bool junkBits) const;

  private:
    InputMask m_inputs;
};

// Reads a pattern: either 30 characters 0/1 with input 1 first ('_' may
// separate groups), or a hex mask with a 0x prefix, bit 0 = input 1.
// On failure, returns nothing and says why in error.
std::optional<InputMask> parsePattern(std::string_view text, std::string &error);
// The 30-character 0/1 form, input 1 first.
std::string formatPattern(InputMask inputs);

} // namespace kv17sim
