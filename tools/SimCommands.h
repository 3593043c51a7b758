// SimCommands: the command language the simulator reads on standard input,
// one command per line. The event loop (Simulator) carries the commands out.
#pragma once

#include "ModuleModel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv17sim {

struct Command
{
    enum class Kind {
        Nothing, // blank line or # comment
        On,
        Off,
        Toggle,
        Set,
        Send,
        State,
        Stats,
        Flood,
        Random,
        Race,
        Help,
        Quit,
    };

    Kind kind = Kind::Nothing;
    int input = 0;              // On, Off, Toggle, Race: 1 to 30
    uint8_t query = 0;          // Race: 0x20 to 0x23
    InputMask inputs = 0;       // Set
    std::vector<uint8_t> bytes; // Send
    bool enable = false;        // Flood
    double rate = 0;            // Random: changes per second, 0 = stop
};

struct ParsedCommand
{
    Command command;
    std::string error; // empty when the line is a valid command
};

ParsedCommand parseCommand(std::string_view line);

// Parses "changes per second" as given to --random and to the random command.
bool parseRate(std::string_view text, double &rate, std::string &error);

// Parses a query (0x20 to 0x23) and an input (1 to 30), as given to --race
// and to the race command.
bool parseRace(std::string_view queryText, std::string_view inputText, uint8_t &query, int &input,
               std::string &error);

// The commands, for --help and the help command.
extern const char *const kCommandHelp;

} // namespace kv17sim
