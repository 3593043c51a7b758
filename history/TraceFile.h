// TraceFile: one file a history is written to, opened as its kind needs: a
// CSV is appended to (a new one gets its header), a VCD is always a new file,
// next to an existing one of that name rather than over it. Each write goes
// to the file at once and whole: a write that fails part way (a full disk) is
// cut back to where it started, so what was written before stays readable.
// Used by the recording and the export.
#pragma once

#include <string>

namespace kv17 {

class TraceFile
{
  public:
    enum class Mode { Append, New, Replace };

    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Opens path. Append: creates it or appends to it; New: creates it, or
    // when it exists the first free one of name-1.ext, name-2.ext ...;
    // Replace: creates it or empties it (an export the user chose to save).
    // Returns false with error() set when it cannot.
    bool open(const std::string &path, Mode mode);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // The path opened (for New, perhaps another than asked), and whether the
    // file held something already (for Append).
    const std::string &path() const { return m_path; }
    bool hadContent() const { return m_hadContent; }

    // Writes all of text; false with error() set when it could not.
    bool write(const std::string &text);

    // What the system said of the last failure ("No space left on device").
    const std::string &error() const { return m_error; }

  private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
    bool m_hadContent = false;
    long long m_size = 0;
};

// "trace-1.vcd" for "trace.vcd" and 1.
std::string numberedPath(const std::string &path, int number);

} // namespace kv17
