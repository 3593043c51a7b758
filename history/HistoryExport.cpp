/*
 * Writes every record of a change history to a trace file in the format chosen from the path's
 * extension, replacing what the file held. Formatted text builds up in one string and goes to the
 * file each time it reaches about a megabyte, so memory stays bounded however long the history is.
 * The oldest record gives the start time and port. Records then follow in ordinal order, link
 * events with their details and changes with their input's name, and the newest record's time
 * closes the trace.
 */
#include "HistoryExport.h"

#include "TraceFile.h"
#include "TraceFormat.h"

#include <InputNames.h>

namespace kv17 {

namespace {

constexpr size_t kWriteSize = 1 << 20;

} // namespace

std::string exportHistory(const ChangeHistory &history, const InputNames *names,
                          const std::string &path)
{
    TraceFile file;
    // If the file cannot be opened, the message is returned at once, before anything is formatted.
    if (!file.open(path, TraceFile::Mode::Replace))
        return "cannot write " + path + ": " + file.error();

    const TraceFormat::Kind kind = traceKindOf(path);
    std::unique_ptr<TraceFormat> format = TraceFormat::create(kind);

    // What the history holds starts unknown: nothing older is kept.
    TraceStart start;
    if (history.size() > 0) {
        const HistoryRecord &first = history.at(history.firstOrdinal());
        start.monotonicNs = first.monotonicNs;
        start.wallMs = first.wallMs;
        start.port = first.port;
    }
    // Names are looked up once for each port.
    std::array<std::array<std::string, kInputCount>, 4> nameTable;
    // Without names, every entry stays an empty string.
    if (names != nullptr)
        for (int port = 0; port < 4; ++port)
            for (int input = 0; input < kInputCount; ++input)
                nameTable[static_cast<size_t>(port)][static_cast<size_t>(input)] =
                    names->name(port, input).toStdString();
    start.names = nameTable[static_cast<size_t>(start.port)];

    std::string text;
    text.reserve(kWriteSize + 4096);
    format->begin(text, start, false);
    for (uint64_t ordinal = history.firstOrdinal(); ordinal < history.endOrdinal(); ++ordinal) {
        const HistoryRecord &record = history.at(ordinal);
        if (record.isLink())
            format->link(text, record, history.linkDetails(ordinal));
        else
            format->change(text, record,
                           nameTable[record.port % 4][static_cast<size_t>(record.input)]);
        if (text.size() >= kWriteSize) {
            if (!file.write(text))
                return "cannot write " + file.path() + ": " + file.error();
            text.clear();
        }
    }
    // An empty history gets only its beginning, with no end mark.
    if (history.size() > 0)
        format->end(text, history.at(history.endOrdinal() - 1).monotonicNs);
    if (!file.write(text))
        return "cannot write " + file.path() + ": " + file.error();
    return {};
}

} // namespace kv17
