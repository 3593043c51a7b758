// LineReader: cuts what arrives on a descriptor (the simulator's standard
// input) into lines, without blocking. Used by Simulator for its commands.
#pragma once

#include <string>
#include <vector>

namespace kv17sim {

class LineReader
{
  public:
    explicit LineReader(int fd) : m_fd(fd) {}

    // Reads what is there and appends each complete line to lines. Returns
    // false at end of input, after appending a last line that had no newline.
    // A line longer than kMaxLength is skipped whole, with a message.
    bool read(std::vector<std::string> &lines);

    static constexpr size_t kMaxLength = 4096;

  private:
    static void reportLongLine();

    int m_fd;
    std::string m_pending;
    bool m_skippingLongLine = false;
};

} // namespace kv17sim
