/*
 * Holds the 30 input bits, turns changes into state-report bytes and query bytes into reply bytes,
 * and reads and writes the text forms of a whole input set. Every change goes through setAll,
 * which compares the new mask with the stored one and yields one report per differing input, so
 * set and toggle differ only in how they build the new mask.
 */
#include "ModuleModel.h"

#include <charconv>

namespace kv17sim {

namespace {
// Expects an input from 1 to 30; input n maps to bit n-1, so input 1 is 0x1 and input 30 is
// 0x20000000.
InputMask bitOf(int input)
{
    return InputMask{1} << (input - 1);
}
} // namespace

// Base plus label number: input 5 turning on gives 0x80 + 5 = 0x85, turning off 0x45.
uint8_t stateReport(int input, bool on)
{
    return static_cast<uint8_t>((on ? kReportOnBase : kReportOffBase) + input);
}

bool isQuery(uint8_t byte)
{
    return byte >= kFirstQuery && byte <= kLastQuery;
}

bool ModuleModel::isOn(int input) const
{
    return (m_inputs & bitOf(input)) != 0;
}

std::vector<uint8_t> ModuleModel::set(int input, bool on)
{
    return setAll(on ? (m_inputs | bitOf(input)) : (m_inputs & ~bitOf(input)));
}

std::vector<uint8_t> ModuleModel::toggle(int input)
{
    return setAll(m_inputs ^ bitOf(input));
}

std::vector<uint8_t> ModuleModel::setAll(InputMask inputs)
{
    // Bits above input 30 are cleared first, so they never cause a report or reach the stored
    // mask.
    inputs &= kAllInputs;
    std::vector<uint8_t> reports;
    for (int input = 1; input <= kInputCount; ++input) {
        // Stored 0b101 (inputs 1 and 3 on) and new 0b110 differ in inputs 1 and 2, giving 0x41 and
        // then 0x82.
        if (((inputs ^ m_inputs) & bitOf(input)) != 0)
            reports.push_back(stateReport(input, (inputs & bitOf(input)) != 0));
    }
    m_inputs = inputs;
    return reports;
}

uint8_t ModuleModel::replyTo(uint8_t query, bool junkBits) const
{
    // Query 0x22 is group 2 and shifts by 16, so the reply holds inputs 17 to 24; 0x23 shifts by
    // 24, leaving inputs 25 to 30 in bits 0 to 5.
    const int group = query - kFirstQuery;
    auto reply = static_cast<uint8_t>((m_inputs >> (group * kGroupSize)) & 0xFF);
    if (query == kLastQuery && junkBits)
        reply |= kLastGroupJunkBits;
    return reply;
}

std::optional<InputMask> parsePattern(std::string_view text, std::string &error)
{
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const std::string_view digits = text.substr(2);
        unsigned long long value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (digits.empty() || ec == std::errc::invalid_argument ||
            end != digits.data() + digits.size()) {
            error = "a hex mask has only hex digits after 0x";
            return std::nullopt;
        }
        // An overflow of unsigned long long and any value above kAllInputs get the same error, so
        // 0x40000000 is refused.
        if (ec == std::errc::result_out_of_range || value > kAllInputs) {
            error = "a hex mask is at most 0x3FFFFFFF (30 inputs)";
            return std::nullopt;
        }
        return static_cast<InputMask>(value);
    }

    InputMask inputs = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '_')
            continue;
        if (c != '0' && c != '1') {
            error = "a pattern is 30 characters 0 or 1, or a hex mask such as 0x3FFFFFFF";
            return std::nullopt;
        }
        // Digits past the thirtieth still count, so an overlong pattern reaches the length check
        // and reports its true count.
        if (count < kInputCount && c == '1')
            inputs |= bitOf(count + 1);
        ++count;
    }
    if (count != kInputCount) {
        error =
            "a pattern has exactly 30 digits 0 or 1 (input 1 first), not " + std::to_string(count);
        return std::nullopt;
    }
    return inputs;
}

std::string formatPattern(InputMask inputs)
{
    std::string text;
    for (int input = 1; input <= kInputCount; ++input)
        text.push_back((inputs & bitOf(input)) != 0 ? '1' : '0');
    return text;
}

} // namespace kv17sim
