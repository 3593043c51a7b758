/*
 * Turns the rows and notes collected in a Report into one Markdown-style table on stdout, and
 * judges each row against its target. Each row prints the min, median and max of its runs, the run
 * count, the target text and a mark; the notes follow after a blank line. allPassed reuses the
 * same mark, so print and the overall verdict always agree.
 */
#include "Report.h"

#include "Statistics.h"

#include <cstdio>

namespace bench {

namespace {

std::string formatNumber(double value, int decimals)
{
    char text[64];
    // The decimals come from the row, so formatNumber(0.5, 2) gives "0.50".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string targetText(const Row &row)
{
    switch (row.target.kind) {
    case Target::Kind::None:
        return "";
    case Target::Kind::AtMost:
        return "<= " + formatNumber(row.target.limit, row.decimals);
    case Target::Kind::AtLeast:
        return ">= " + formatNumber(row.target.limit, row.decimals);
    }
    // Reached only for a kind value outside the three enumerators.
    return "";
}

// The worst run decides: the highest value against an upper bound, the
// lowest against a lower one.
const char *mark(const Row &row)
{
    if (row.target.kind == Target::Kind::None)
        return "";
    // minimum and maximum return 0 on no samples, which would give a false verdict, so an
    // unmeasured row gets "n/a" instead.
    if (row.runs.empty())
        return "n/a";
    // Example: runs {12, 25, 18} against atMost(20) take the maximum 25, which is above 20, so the
    // row is a MISS even though the other two runs are under the limit.
    const bool met = row.target.kind == Target::Kind::AtMost
                         ? maximum(row.runs) <= row.target.limit
                         : minimum(row.runs) >= row.target.limit;
    return met ? "PASS" : "MISS";
}

} // namespace

void Report::print() const
{
    std::printf("| Section | Figure | min | median | max | runs | target | mark |\n");
    std::printf("|---|---|---:|---:|---:|---:|---|---|\n");
    for (const Row &row : m_rows) {
        const bool measured = !row.runs.empty();
        // Shows "-" for a row without runs rather than the 0 the statistics return on no samples.
        auto cell = [&](double value) {
            return measured ? formatNumber(value, row.decimals) : std::string("-");
        };
        std::printf("| %s | %s | %s | %s | %s | %zu | %s | %s |\n", row.section.c_str(),
                    row.figure.c_str(), cell(minimum(row.runs)).c_str(),
                    cell(median(row.runs)).c_str(), cell(maximum(row.runs)).c_str(),
                    row.runs.size(), targetText(row).c_str(), mark(row));
    }
    if (!m_notes.empty())
        std::printf("\n");
    for (const std::string &note : m_notes)
        std::printf("- %s\n", note.c_str());
    std::fflush(stdout);
}

bool Report::allPassed() const
{
    for (const Row &row : m_rows) {
        const std::string result = mark(row);
        // A row with a target but no runs fails the whole report, while a row without a target
        // never does.
        if (result == "MISS" || result == "n/a")
            return false;
    }
    return true;
}

} // namespace bench
