// TimeText: times as the history's files and list write them, fast enough
// for an export of a million changes: UTC in ISO 8601 with milliseconds
// ("2026-12-13T09:31:02.512Z") and local time as spreadsheets parse it
// ("2026-12-13 10:31:02.512"). Used by the CSV and VCD writers and the list.
#pragma once

#include <cstdint>
#include <string>

namespace kv17 {

// Appends the UTC time of wallMs (milliseconds since 1970) to out.
void appendUtcText(std::string &out, int64_t wallMs);
std::string utcText(int64_t wallMs);

// Local time by the zone's rules at each instant. The offset is looked up
// once for the span it holds over (LocalZone::offsetSpan: the UTC hour, or
// the part of it before or after a switch) rather than for every call.
class LocalTimeText
{
  public:
    void append(std::string &out, int64_t wallMs);
    std::string text(int64_t wallMs);
    // The offset from UTC, in milliseconds, at wallMs.
    int64_t offsetMs(int64_t wallMs);

  private:
    int64_t m_from = 0;
    int64_t m_until = 0; // empty until the first call
    int64_t m_offsetMs = 0;
};

} // namespace kv17
