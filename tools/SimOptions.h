// SimOptions: the simulator's command line, and the --help text.
#pragma once

#include "ModuleModel.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv17sim {

struct SimOptions
{
    InputMask inputs = 0;
    bool junkBits = false;
    bool silent = false;
    // Queries (bit g: 0x20 + g) that go unanswered while the others are answered.
    unsigned ignoredQueries = 0;
    std::chrono::milliseconds replyDelay{0};
    // Each: when the query (first) first arrives, the input (second) changes.
    std::vector<std::pair<uint8_t, int>> races;
    double randomRate = 0; // changes per second, 0 = none
    std::optional<uint64_t> seed;
    bool flood = false;
    bool readStdin = true;
    std::string logPath;  // empty: no log
    std::string linkPath; // empty: no symlink
    // At most one of these; both empty: a pseudo-terminal of its own.
    std::string connectPath; // Unix socket to connect to
    std::string devicePath;  // terminal device to serve
};

enum class OptionsOutcome { Run, Help, Error };

// Fills options from argv. On Error, error says what was wrong.
OptionsOutcome parseOptions(int argc, char **argv, SimOptions &options, std::string &error);

std::string helpText();

} // namespace kv17sim
