/*
 * Turns the command line into a SimOptions and builds the --help text. parseOptions walks argv
 * with getopt_long and checks each option's argument as it comes. It returns Error with a message
 * at the first bad option, or Help as soon as --help is met. Patterns, rates and races are checked
 * by the same functions the stdin commands use, so both accept the same forms. After the loop it
 * refuses leftover words and more than one of --connect, --device and --link.
 */
#include "SimOptions.h"

#include "SimCommands.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

namespace kv17sim {

namespace {

// Upper bound of --reply-delay in milliseconds; the help text and the error message both state the
// same 60000.
constexpr long kMaxReplyDelayMs = 60'000;

// Ids for getopt_long's val field. Starting at 1000 keeps them clear of the character codes
// getopt_long returns itself, such as ':' for a missing argument and '?' for an unknown option.
enum OptionId {
    kPattern = 1000,
    kJunkBits,
    kReplyDelay,
    kSilent,
    kIgnoreQuery,
    kRace,
    kRandom,
    kSeed,
    kFlood,
    kNoStdin,
    kLog,
    kLink,
    kConnect,
    kDevice,
    kHelp,
};

// Accepts only a whole, non-empty decimal number that fits Number. "12ms" stops at 'm' and is
// refused, and an out-of-range value sets ec and is refused. For an unsigned Number a leading '-'
// is refused as well.
template <typename Number> bool parseNumber(std::string_view text, Number &value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Uses the same whole-text rule in base 16. from_chars takes no "0x" prefix, so callers strip it
// first.
bool parseHex(std::string_view text, unsigned &value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// The first piece is wrapped in std::string so that + can append kCommandHelp (a const char *) and
// the closing literals.
std::string helpText()
{
    return std::string(
               "Usage: kv17-sim [OPTION]...\n"
               "Plays the 30-input module on a new pseudo-terminal (or on the line given with\n"
               "--connect or --device). The first line on standard output is the terminal's\n"
               "device path (or the socket or device served); after it, standard output\n"
               "carries only the answers to the state and stats commands.\n"
               "\n"
               "The module answers the queries 0x20, 0x21, 0x22, 0x23 with one byte each, whose\n"
               "bit k is input 8g+k+1 (g = query - 0x20; 1 = on). When an input changes it sends\n"
               "a state report: 0x40 + N for input N off, 0x80 + N for input N on (N = 1..30).\n"
               "Other received bytes are ignored. Output is paced at the line rate of 9600 baud\n"
               "(960 bytes/s); while no program has the terminal open, output is dropped.\n"
               "\n"
               "Options:\n"
               "  --pattern PATTERN  initial inputs: 30 digits 0/1, input 1 first ('_' may\n"
               "                     separate groups), or a hex mask 0x..., bit 0 = input 1\n"
               "                     (default: all off)\n"
               "  --junk-bits        set bits 6 and 7 of the reply to 0x23\n"
               "  --reply-delay MS   answer each query MS milliseconds late (0 to 60000);\n"
               "                     answers keep their order. Without it a reply comes\n"
               "                     two byte times (about 2 ms) after its query, as the\n"
               "                     query's byte and the reply's would take on a wire\n"
               "  --silent           never answer a query\n"
               "  --ignore-query Q   never answer the query Q (0x20 to 0x23) but answer the\n"
               "                     others; may be given more than once\n"
               "  --race Q:N         the first time the query Q (0x20 to 0x23) arrives, input N\n"
               "                     changes and its state report goes out just before the\n"
               "                     reply, as an input that changes as the query comes; may\n"
               "                     be given more than once (see the race command)\n"
               "  --random RATE      change a random input RATE times per second (0.001 to 960)\n"
               "  --seed N           seed of the random changes and the flood (default: varies;\n"
               "                     the log records it)\n"
               "  --flood            send random state reports at the full line rate while a\n"
               "                     program has the terminal open; each report also sets the\n"
               "                     input it names\n"
               "  --log FILE         write one line per byte and event to FILE, flushed at once:\n"
               "                     SECONDS rx|tx|drop 0xHH [note], SECONDS peer open|closed,\n"
               "                     SECONDS cmd TEXT, and start, signal and stop lines\n"
               "                     (seconds since start, on the monotonic clock)\n"
               "  --link PATH        keep a symbolic link at PATH to the terminal, removed on\n"
               "                     exit; an existing symlink there is replaced, any other\n"
               "                     file is left alone and the simulator does not start\n"
               "  --connect SOCKET   serve the line on the Unix stream socket SOCKET instead of\n"
               "                     a pseudo-terminal, e.g. a virtual machine's serial port;\n"
               "                     the program counts as connected until the socket closes\n"
               "  --device PATH      serve the line on the terminal device PATH (set to raw\n"
               "                     9600 8N1) instead of a pseudo-terminal, e.g. a serial\n"
               "                     adapter wired to the program's port; connected until it\n"
               "                     hangs up\n"
               "  --no-stdin         read no commands; run until SIGINT, SIGTERM or SIGHUP\n"
               "  --help             print this help and exit\n"
               "\n") +
           kCommandHelp +
           "\n"
           "The stats line holds uptime, peer (1 while the terminal is open), received,\n"
           "queries, ignored, sent, replies, reports, raw and dropped.\n"
           "\n"
           "The simulator ends on quit or end of standard input (unless --no-stdin), once\n"
           "the program has read what is still queued (5 s at most), and at once on SIGINT,\n"
           "SIGTERM or SIGHUP; with status 0. A bad command is reported on standard error and "
           "changes\n"
           "nothing. Exit status 1: the terminal, the served line, the log or the link could\n"
           "not be set up;\n"
           "2: bad command line.\n";
}

// Options apply in argv order, so a later --pattern, --reply-delay, --random, --seed or path
// option overwrites an earlier one, while --ignore-query and --race accumulate. options is filled
// in place and may be partly changed when Error is returned.
OptionsOutcome parseOptions(int argc, char **argv, SimOptions &options, std::string &error)
{
    static const option kLongOptions[] = {
        {"pattern", required_argument, nullptr, kPattern},
        {"junk-bits", no_argument, nullptr, kJunkBits},
        {"reply-delay", required_argument, nullptr, kReplyDelay},
        {"silent", no_argument, nullptr, kSilent},
        {"ignore-query", required_argument, nullptr, kIgnoreQuery},
        {"race", required_argument, nullptr, kRace},
        {"random", required_argument, nullptr, kRandom},
        {"seed", required_argument, nullptr, kSeed},
        {"flood", no_argument, nullptr, kFlood},
        {"no-stdin", no_argument, nullptr, kNoStdin},
        {"log", required_argument, nullptr, kLog},
        {"link", required_argument, nullptr, kLink},
        {"connect", required_argument, nullptr, kConnect},
        {"device", required_argument, nullptr, kDevice},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };

    // getopt keeps its place in globals; start afresh and print no messages of its own.
    optind = 0;
    opterr = 0;
    int id = 0;
    // The leading ':' in the option string makes getopt_long return ':' rather than '?' when a
    // required argument is missing, so the two errors get different messages below. There are no
    // short options.
    while ((id = getopt_long(argc, argv, ":", kLongOptions, nullptr)) != -1) {
        // optarg is null for options that take no argument; an empty view keeps the cases below
        // uniform.
        const std::string_view argument = optarg != nullptr ? optarg : "";
        switch (id) {
        case kPattern: {
            // On failure parsePattern fills error, which is then prefixed with the option's name.
            const auto inputs = parsePattern(argument, error);
            if (!inputs) {
                error = "--pattern: " + error;
                return OptionsOutcome::Error;
            }
            options.inputs = *inputs;
            break;
        }
        case kJunkBits:
            options.junkBits = true;
            break;
        case kReplyDelay: {
            long ms = 0;
            // "-5" parses as a long and is then refused by the range check. "250" gives 250 ms,
            // which is added to every reply's due time.
            if (!parseNumber(argument, ms) || ms < 0 || ms > kMaxReplyDelayMs) {
                error = "--reply-delay: milliseconds from 0 to 60000, not \"" +
                        std::string(argument) + "\"";
                return OptionsOutcome::Error;
            }
            options.replyDelay = std::chrono::milliseconds(ms);
            break;
        }
        case kSilent:
            options.silent = true;
            break;
        case kIgnoreQuery: {
            unsigned query = 0;
            // Only the lowercase "0x" form with at least one digit after it passes. "0x22" gives
            // 0x22, which sets bit 2 (value 4) of ignoredQueries; "0X22", "34" and "0x" are
            // refused.
            const bool hex = argument.size() > 2 && argument.substr(0, 2) == "0x";
            if (!hex || !parseHex(argument.substr(2), query) || query < kFirstQuery ||
                query > kLastQuery) {
                error = "--ignore-query: one of 0x20, 0x21, 0x22, 0x23, not \"" +
                        std::string(argument) + "\"";
                return OptionsOutcome::Error;
            }
            // Giving the same query twice sets the same bit again and changes nothing.
            options.ignoredQueries |= 1u << (query - kFirstQuery);
            break;
        }
        case kRace: {
            // Splits at the first colon: "0x21:5" gives "0x21" and "5". parseRace then checks both
            // parts and fills error.
            const size_t colon = argument.find(':');
            uint8_t query = 0;
            int input = 0;
            if (colon == std::string_view::npos) {
                error = "--race: Q:N, a query 0x20 to 0x23 and an input 1 to 30, not \"" +
                        std::string(argument) + "\"";
                return OptionsOutcome::Error;
            }
            if (!parseRace(argument.substr(0, colon), argument.substr(colon + 1), query, input,
                           error)) {
                error = "--race: " + error;
                return OptionsOutcome::Error;
            }
            // Races are kept in the order given. The simulator queues them per query and uses them
            // oldest first, one per arrival of that query.
            options.races.emplace_back(query, input);
            break;
        }
        case kRandom:
            if (!parseRate(argument, options.randomRate, error)) {
                error = "--random: " + error;
                return OptionsOutcome::Error;
            }
            break;
        case kSeed: {
            uint64_t seed = 0;
            // Any value that fits in 64 bits is taken, 0 included. Without --seed the simulator
            // draws a seed and logs it.
            if (!parseNumber(argument, seed)) {
                error = "--seed: a whole number, not \"" + std::string(argument) + "\"";
                return OptionsOutcome::Error;
            }
            options.seed = seed;
            break;
        }
        case kFlood:
            options.flood = true;
            break;
        case kNoStdin:
            options.readStdin = false;
            break;
        case kLog:
        case kLink:
            // An empty path, as from --log=, would otherwise be stored as empty, which means no
            // log or no link.
            if (argument.empty()) {
                error = std::string(id == kLog ? "--log" : "--link") + ": empty path";
                return OptionsOutcome::Error;
            }
            (id == kLog ? options.logPath : options.linkPath) = argument;
            break;
        case kConnect:
        case kDevice:
            if (argument.empty()) {
                error = std::string(id == kConnect ? "--connect" : "--device") + ": empty path";
                return OptionsOutcome::Error;
            }
            (id == kConnect ? options.connectPath : options.devicePath) = argument;
            break;
        case kHelp:
            // Returns at once, so options after --help are not examined. A bad option before
            // --help has already returned Error.
            return OptionsOutcome::Help;
        case ':':
            // optind has already moved past the option, so argv[optind - 1] is the word that named
            // it.
            error = std::string(argv[optind - 1]) + " needs an argument";
            return OptionsOutcome::Error;
        default:
            error = "unknown option " + std::string(argv[optind - 1]);
            return OptionsOutcome::Error;
        }
    }
    // Any word left over after the options, such as a stray value, is refused rather than ignored.
    if (optind < argc) {
        error = "unexpected argument \"" + std::string(argv[optind]) + "\"";
        return OptionsOutcome::Error;
    }
    // Each non-empty path counts 1. --connect S --link L gives 2 and is refused, while any one of
    // them alone gives 1.
    const int lines =
        !options.connectPath.empty() + !options.devicePath.empty() + !options.linkPath.empty();
    if (lines > 1) {
        error = "--connect, --device and --link exclude each other (--link names the "
                "simulator's own terminal)";
        return OptionsOutcome::Error;
    }
    return OptionsOutcome::Run;
}

} // namespace kv17sim
