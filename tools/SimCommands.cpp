/*
 * Turns one line of standard input into a Command, or into an error message naming the usage or
 * the bad word. parseCommand splits the line into words, picks a branch by the first word, checks
 * the argument count, then parses each argument with the helpers here or with parsePattern. The
 * first error found ends parsing.
 */
#include "SimCommands.h"

#include <charconv>
#include <cmath>

namespace kv17sim {

// Faster random changes than the line can carry would only pile up unsent;
// slower ones than this would never come.
static constexpr double kMaxRandomRate = 960.0;
// A rate of 0.001 is one change every 1000 seconds.
static constexpr double kMinRandomRate = 0.001;

const char *const kCommandHelp =
    "Commands on standard input, one per line (inputs numbered 1 to 30):\n"
    "  on N, off N, toggle N   change input N; a change sends its state report\n"
    "  set PATTERN             set all inputs; each change sends its report, in input order\n"
    "  send BYTES              send raw bytes, in hex, with or without 0x (send 85 45 0x00);\n"
    "                          the inputs do not change\n"
    "  state                   print the 30 inputs as 0/1, input 1 first\n"
    "  stats                   print the byte counters on one line of name=value pairs\n"
    "  flood on|off            random state reports at the full line rate\n"
    "  random RATE             random input changes per second (0 stops them)\n"
    "  race Q N                the next time the query Q (0x20 to 0x23) arrives, input N\n"
    "                          changes and its state report goes out before the reply\n"
    "  help                    print this list\n"
    "  quit                    end the simulator (so does end of input)\n"
    "Blank lines and lines starting with # are skipped.\n";

namespace {

std::vector<std::string_view> splitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        // Spaces, tabs and carriage returns all separate words, so a line ending in CRLF loses its
        // \r and "on  5\r" gives the two words on and 5; runs of separators yield no empty words.
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
            ++pos;
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > pos)
            words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool parseInput(std::string_view text, int &input, std::string &error)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads decimal with no sign and must consume the whole word, so "+5" and "5x" fail
    // while "05" is input 5; 0 and 31 are out of range.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kInputCount) {
        error = "input must be a number from 1 to 30, not \"" + std::string(text) + "\"";
        return false;
    }
    input = value;
    return true;
}

bool parseByte(std::string_view text, uint8_t &byte, std::string &error)
{
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // A bare 0x leaves no digits and is refused; 100 parses but exceeds 0xFF; 85, 0x85 and 0X85
    // all give 0x85.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value > 0xFF) {
        error = "a byte is hex 00 to ff (0x prefix allowed), not \"" + std::string(text) + "\"";
        return false;
    }
    byte = static_cast<uint8_t>(value);
    return true;
}

ParsedCommand failed(std::string error)
{
    // The command is default-built; in a failed result only the error carries meaning.
    return ParsedCommand{Command{}, std::move(error)};
}

} // namespace

bool parseRate(std::string_view text, double &rate, std::string &error)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads inf, nan and a minus sign, hence the finite and negative checks;
    // values between 0 and 0.001 are refused, so 0.0005 fails while 0 stops the changes.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0 || (value > 0 && value < kMinRandomRate) || value > kMaxRandomRate) {
        error = "a rate is 0 (none) or changes per second from 0.001 to 960, not \"" +
                std::string(text) + "\"";
        return false;
    }
    rate = value;
    return true;
}

bool parseRace(std::string_view queryText, std::string_view inputText, uint8_t &query, int &input,
               std::string &error)
{
    unsigned value = 0;
    // The query needs a lowercase 0x and at least one hex digit after it; 0x24 parses but lies
    // past kLastQuery.
    const bool hex = queryText.size() > 2 && queryText.substr(0, 2) == "0x";
    const char *digits = queryText.data() + 2;
    const char *end = queryText.data() + queryText.size();
    if (!hex || std::from_chars(digits, end, value, 16).ptr != end || value < kFirstQuery ||
        value > kLastQuery) {
        error = "a query is one of 0x20, 0x21, 0x22, 0x23, not \"" + std::string(queryText) + "\"";
        return false;
    }
    // The query is stored before the input is checked, so it stays set even when parseInput fails;
    // parseCommand discards the command on any error.
    query = static_cast<uint8_t>(value);
    return parseInput(inputText, input, error);
}

ParsedCommand parseCommand(std::string_view line)
{
    const std::vector<std::string_view> words = splitWords(line);
    // Blank lines and lines whose first word begins with # give a default result with no error, so
    // "#on 5" is skipped like "# on 5".
    if (words.empty() || words[0].starts_with('#'))
        return {};

    const std::string_view name = words[0];
    const size_t argumentCount = words.size() - 1;
    // Yields an empty string when the count fits, so error stays empty and the branch goes on to
    // parse its arguments; otherwise the usage text becomes the error.
    auto expectArguments = [&](size_t count, const char *usage) {
        return argumentCount == count ? std::string() : std::string("usage: ") + usage;
    };

    Command command;
    std::string error;
    if (name == "on" || name == "off" || name == "toggle") {
        command.kind = name == "on"    ? Command::Kind::On
                       : name == "off" ? Command::Kind::Off
                                       : Command::Kind::Toggle;
        error = expectArguments(1, "on N | off N | toggle N, with N from 1 to 30");
        if (error.empty())
            parseInput(words[1], command.input, error);
    } else if (name == "set") {
        command.kind = Command::Kind::Set;
        error = expectArguments(1, "set PATTERN (30 digits 0/1, input 1 first, or 0x mask)");
        if (error.empty()) {
            const auto inputs = parsePattern(words[1], error);
            if (inputs)
                command.inputs = *inputs;
        }
    } else if (name == "send") {
        command.kind = Command::Kind::Send;
        if (argumentCount == 0)
            error = "usage: send BYTES (hex, e.g. send 85 45 0x00)";
        // Bytes are parsed left to right and the loop stops at the first bad one: send 85 zz 00
        // fails on zz.
        for (size_t i = 1; i < words.size() && error.empty(); ++i) {
            uint8_t byte = 0;
            if (parseByte(words[i], byte, error))
                command.bytes.push_back(byte);
        }
    } else if (name == "flood") {
        command.kind = Command::Kind::Flood;
        error = expectArguments(1, "flood on | flood off");
        if (error.empty()) {
            // Only the exact words on and off are accepted; anything else is a usage error.
            if (words[1] == "on" || words[1] == "off")
                command.enable = words[1] == "on";
            else
                error = "usage: flood on | flood off";
        }
    } else if (name == "random") {
        command.kind = Command::Kind::Random;
        error = expectArguments(1, "random RATE (changes per second, 0 stops)");
        if (error.empty())
            parseRate(words[1], command.rate, error);
    } else if (name == "race") {
        command.kind = Command::Kind::Race;
        error = expectArguments(2, "race Q N (Q 0x20 to 0x23, N 1 to 30)");
        if (error.empty())
            parseRace(words[1], words[2], command.query, command.input, error);
    } else if (name == "state" || name == "stats" || name == "help" || name == "quit") {
        command.kind = name == "state"   ? Command::Kind::State
                       : name == "stats" ? Command::Kind::Stats
                       : name == "help"  ? Command::Kind::Help
                                         : Command::Kind::Quit;
        // The usage text built here lives until the end of this statement, long enough for the
        // lambda to copy it.
        error = expectArguments(0, (std::string(name) + " takes no argument").c_str());
    } else {
        error = "unknown command \"" + std::string(name) + "\" (try help)";
    }

    // Any error wins over the command, so the caller sees either a filled command with an empty
    // error or a default command with the message.
    if (!error.empty())
        return failed(std::move(error));
    return ParsedCommand{std::move(command), {}};
}

} // namespace kv17sim
