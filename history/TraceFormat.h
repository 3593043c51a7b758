// TraceFormat: the two file kinds a history is saved in, as text appended to
// a string; the recording writes that text as each event comes, the export
// in large pieces. CSV (RFC 4180) is a row for each change and link event,
// for spreadsheets and scripts; VCD (IEEE 1364 Value Change Dump) is a wire
// for the link, first, and one for each input, for PulseView and GTKWave.
#pragma once

#include "ChangeHistory.h"
#include "TimeText.h"

#include <InputEvents.h>
#include <Protocol.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kv17 {

// What is known when a file starts: its time, the port, each input's value,
// whether the link is live, and the names of the port's inputs.
struct TraceStart
{
    int64_t monotonicNs = 0;
    int64_t wallMs = 0;
    int port = 0;
    std::array<InputValue, kInputCount> values{};
    bool linkLive = false;
    std::array<std::string, kInputCount> names;

    TraceStart() { values.fill(InputValue::Unknown); }
};

class TraceFormat
{
  public:
    enum class Kind { Csv, Vcd };

    virtual ~TraceFormat() = default;

    // The file's opening: a CSV's byte order mark and header row (neither
    // when appending to a file that has them), a VCD's definitions and start
    // values.
    virtual void begin(std::string &out, const TraceStart &start, bool appending) = 0;
    // name: the input's name, empty for none.
    virtual void change(std::string &out, const HistoryRecord &record, const std::string &name) = 0;
    virtual void link(std::string &out, const HistoryRecord &record,
                      const LinkDetails &details) = 0;
    // The end of the file at monotonicNs: a dump's last time, so that readers
    // show the last values up to then (a millisecond after the last change
    // at the earliest). A file may end without it (a crash).
    virtual void end(std::string &out, int64_t monotonicNs) = 0;

    // A file that grows is marked with the time while nothing changes, so
    // that one cut short (kill -9) or read while it is written still shows
    // its last values up to within a second of its end. mark() writes a
    // dump's time at monotonicNs when the last time written is kMarkInterval
    // old or more there, else nothing; nextMarkNs() tells when that will be
    // (INT64_MAX for a kind without marks, CSV).
    static constexpr std::chrono::seconds kMarkInterval{1};
    virtual void mark(std::string &out, int64_t monotonicNs) = 0;
    virtual int64_t nextMarkNs() const = 0;

    static std::unique_ptr<TraceFormat> create(Kind kind);
};

// The kind a path's extension asks for (.vcd, else CSV).
TraceFormat::Kind traceKindOf(const std::string &path);

// One CSV field as RFC 4180 quotes it. A field that a spreadsheet would take
// for a formula (=, +, -, @ first) is kept as text with a leading quote mark.
void appendCsvField(std::string &out, const std::string &field, bool textOnly = false);

// "COM1 on /dev/ttyUSB0: reason", as files and the list describe a link event.
std::string linkEventText(const HistoryRecord &record, const LinkDetails &details);

} // namespace kv17
