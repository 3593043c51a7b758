#include "TraceFormat.h"

#include "VcdName.h"

#include <algorithm>

namespace kv17 {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

class CsvFormat final : public TraceFormat
{
  public:
    void begin(std::string &out, const TraceStart &, bool appending) override
    {
        // The byte order mark tells Excel the file is UTF-8 (else it takes
        // the names for the system's code page); only at the file's start.
        if (!appending)
            out += "\xEF\xBB\xBFtime,local_time,input,name,state,source,event\r\n";
    }

    void change(std::string &out, const HistoryRecord &record, const std::string &name) override
    {
        times(out, record);
        out += std::to_string(record.input + 1);
        out += ',';
        appendCsvField(out, name, true);
        out += record.value != 0 ? ",1," : ",0,";
        out += record.changeSource() == ChangeSource::FullRead ? "full read" : "report";
        out += ",\r\n";
    }

    void link(std::string &out, const HistoryRecord &record, const LinkDetails &details) override
    {
        times(out, record);
        out += ",,,,";
        appendCsvField(out, linkEventText(record, details), true);
        out += "\r\n";
    }

    void end(std::string &, int64_t) override {}

    // A row a second would be noise: a CSV's reader needs no end.
    void mark(std::string &, int64_t) override {}
    int64_t nextMarkNs() const override { return INT64_MAX; }

  private:
    void times(std::string &out, const HistoryRecord &record)
    {
        appendUtcText(out, record.wallMs);
        out += ',';
        m_local.append(out, record.wallMs);
        out += ',';
    }

    LocalTimeText m_local;
};

// One wire for each input, identifiers '!' onwards, and the link's ('?')
// after them; the link is declared and dumped first, so that viewers show it
// as the first channel: sigrok and PulseView read x as 0, and the link tells
// where an input's 0 means "not known".
class VcdFormat final : public TraceFormat
{
  public:
    void begin(std::string &out, const TraceStart &start, bool) override
    {
        m_startNs = start.monotonicNs;
        m_time = 0;
        m_changedAt.fill(-1);
        const std::string when = utcText(start.wallMs);
        out += "$date " + when + " $end\n";
        out += "$version kv17 $end\n";
        out += "$comment recording of " + portName(start.port) + " started " + when +
               " (UTC); times in ms from then $end\n";
        out += "$timescale 1 ms $end\n";
        out += "$scope module kv17 $end\n";
        out += "$var wire 1 ";
        out += identifier(kInputCount);
        out += " link $end\n";
        for (int input = 0; input < kInputCount; ++input) {
            std::string wire = "in" + std::to_string(input + 1);
            const std::string safe = vcdSafeName(start.names[static_cast<size_t>(input)]);
            if (!safe.empty())
                wire += "_" + safe;
            out += "$var wire 1 ";
            out += identifier(input);
            out += " " + wire + " $end\n";
        }
        out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
        out += start.linkLive ? '1' : '0';
        out += identifier(kInputCount);
        out += '\n';
        for (int input = 0; input < kInputCount; ++input) {
            const InputValue value = start.values[static_cast<size_t>(input)];
            out += value == InputValue::Unknown ? 'x' : value == InputValue::On ? '1' : '0';
            out += identifier(input);
            out += '\n';
        }
        out += "$end\n";
    }

    void change(std::string &out, const HistoryRecord &record, const std::string &) override
    {
        const size_t wire = static_cast<size_t>(record.input);
        int64_t time = timeOf(record);
        // A pulse within one millisecond would vanish in a dump whose unit is
        // the millisecond: its second edge goes one millisecond later.
        if (m_changedAt[wire] >= time)
            time = m_changedAt[wire] + 1;
        moveTo(out, time);
        m_changedAt[wire] = m_time;
        out += record.value != 0 ? '1' : '0';
        out += identifier(record.input);
        out += '\n';
    }

    void link(std::string &out, const HistoryRecord &record, const LinkDetails &) override
    {
        int64_t time = timeOf(record);
        time = std::max(time, m_changedAt[kInputCount] + 1);
        moveTo(out, time);
        m_changedAt[kInputCount] = m_time;
        const bool live = record.linkKind() == LinkEventKind::Connected;
        out += live ? '1' : '0';
        out += identifier(kInputCount);
        out += '\n';
        if (live)
            return;
        // Without a link nothing is known of the inputs.
        for (int input = 0; input < kInputCount; ++input) {
            out += 'x';
            out += identifier(input);
            out += '\n';
            m_changedAt[static_cast<size_t>(input)] = m_time;
        }
    }

    void end(std::string &out, int64_t monotonicNs) override
    {
        // The last values hold for a millisecond at least, so that readers
        // show them: an end within the millisecond of the last change (the
        // port's close at kv17's end) is written a millisecond later.
        moveTo(out, std::max<int64_t>(m_time + 1, (monotonicNs - m_startNs) / kNsPerMs));
    }

    void mark(std::string &out, int64_t monotonicNs) override
    {
        if (monotonicNs >= nextMarkNs())
            moveTo(out, (monotonicNs - m_startNs) / kNsPerMs);
    }

    int64_t nextMarkNs() const override { return m_startNs + (m_time + kMarkMs) * kNsPerMs; }

  private:
    static constexpr int64_t kMarkMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(kMarkInterval).count();

    static char identifier(int wire) { return static_cast<char>('!' + wire); }

    int64_t timeOf(const HistoryRecord &record) const
    {
        return std::max<int64_t>(0, (record.monotonicNs - m_startNs) / kNsPerMs);
    }

    // Times never go back: an earlier stamp is written at the current time.
    void moveTo(std::string &out, int64_t time)
    {
        if (time <= m_time)
            return;
        m_time = time;
        out += '#';
        out += std::to_string(time);
        out += '\n';
    }

    int64_t m_startNs = 0;
    int64_t m_time = 0;
    std::array<int64_t, kInputCount + 1> m_changedAt{};
};

} // namespace

std::unique_ptr<TraceFormat> TraceFormat::create(Kind kind)
{
    if (kind == Kind::Vcd)
        return std::make_unique<VcdFormat>();
    return std::make_unique<CsvFormat>();
}

TraceFormat::Kind traceKindOf(const std::string &path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return TraceFormat::Kind::Csv;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "vcd" ? TraceFormat::Kind::Vcd : TraceFormat::Kind::Csv;
}

void appendCsvField(std::string &out, const std::string &field, bool textOnly)
{
    const bool formula = textOnly && !field.empty() &&
                         (field[0] == '=' || field[0] == '+' || field[0] == '-' ||
                          field[0] == '@' || field[0] == '\t' || field[0] == '\r');
    const bool quote = formula || field.find_first_of(",\"\r\n") != std::string::npos;
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    if (formula)
        out += '\'';
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string linkEventText(const HistoryRecord &record, const LinkDetails &details)
{
    std::string text = std::string(linkEventName(record.linkKind())) + " " + portName(record.port);
    if (!details.device.empty())
        text += " on " + details.device;
    if (!details.reason.empty())
        text += ": " + details.reason;
    return text;
}

} // namespace kv17
