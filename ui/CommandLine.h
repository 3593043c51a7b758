// CommandLine: kv17's command line, read before there is any QApplication, so
// that --help, --version and a mistaken option are answered with or without a
// display. kv17's own options are taken out; Qt's own (-platform, -style, ...)
// are handed to QApplication with their values; anything else ends kv17 with
// one line on standard error and status 2. Used by main().
//
// A new option of kv17's is a field in Options and a row in the table in
// CommandLine.cpp; an option with a value gets it from "--name VALUE" or
// "--name=VALUE".
#pragma once

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace CommandLine {

// What kv17's own options asked for.
struct Options
{
    // --record FILE: the file to record every change and link event to.
    std::string recordFile;
    // --record-split day|hour: a new file at each local day or hour.
    enum class RecordSplit { None, Day, Hour };
    RecordSplit recordSplit = RecordSplit::None;
};

struct Parsed
{
    // Set when kv17 is to end at once with this status: 0 after --help or
    // --version (printed), 2 after a usage error (named on standard error).
    std::optional<int> exitStatus;
    Options options;
    // The program's name and Qt's options with their values, in their order,
    // ended by a null pointer: the argv for QApplication. The pointers are
    // those of the argv given to parse().
    std::vector<char *> qtArguments;
    int qtArgumentCount() const { return static_cast<int>(qtArguments.size()) - 1; }
};

// Reads argv from left to right; the first option that decides (help,
// version, a usage error) ends the reading.
Parsed parse(int argc, char **argv);

// The arguments that QApplication left (the program's name first). Any left
// is an option of Qt's that this platform does not take (-display off X11):
// one line on standard error, and status 2.
std::optional<int> refuseLeftovers(const QStringList &arguments);

} // namespace CommandLine
