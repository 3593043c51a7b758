// CommandLine: kv17's own options, --help and --version, and the refusal of
// anything else. Qt's options (-platform, -style, ...) are Qt's: QApplication
// takes them out before the rest is checked. Used by main().
#pragma once

#include <QStringList>

#include <optional>

namespace CommandLine {

// Looks for --help or --version before there is any QApplication, so that
// both work without a display. Prints what was asked and returns the exit
// status (0); returns nothing when neither was given.
std::optional<int> answerInformationRequests(int argc, char **argv);

// The arguments that QApplication left (the program's name first). Any left
// is not an option of kv17's: one line on standard error, and status 2.
std::optional<int> refuseLeftovers(const QStringList &arguments);

} // namespace CommandLine
