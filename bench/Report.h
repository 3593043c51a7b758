// Report: the one table the benchmark prints. Each row is one figure with its
// value from every run; the table shows min / median / max over the runs and,
// where there is a target, whether the worst run met it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Target
{
    enum class Kind { None, AtMost, AtLeast };
    Kind kind = Kind::None;
    double limit = 0;

    static Target none() { return {}; }
    static Target atMost(double limit) { return {Kind::AtMost, limit}; }
    static Target atLeast(double limit) { return {Kind::AtLeast, limit}; }
};

struct Row
{
    std::string section;
    std::string figure;
    std::vector<double> runs;
    int decimals = 1;
    Target target;
};

// printf into a std::string, for figure names that carry numbers.
template <typename... Values> std::string formatted(const char *format, Values... values)
{
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

class Report
{
  public:
    void add(Row row) { m_rows.push_back(std::move(row)); }
    // A line printed under the table, e.g. how a figure was measured.
    void note(std::string text) { m_notes.push_back(std::move(text)); }

    void print() const;
    // True when every target was met by every run.
    bool allPassed() const;

  private:
    std::vector<Row> m_rows;
    std::vector<std::string> m_notes;
};

} // namespace bench
