/*
 * Reads kv17's argv in one pass, left to right. Each argument is split at its first '=' and looked
 * up first among kv17's own options, whose table rows carry an apply function, then among Qt's
 * options, which are accepted with one dash or two. kv17's options are applied to Options. Qt's
 * options are copied, with their values, into the argv for QApplication. The first decision that
 * ends kv17 (help, version or a usage error) stops the loop and becomes the exit status.
 * refuseLeftovers runs later, on whatever QApplication did not take.
 */
#include "CommandLine.h"
#include "Console.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifndef KV17_VERSION
#error "KV17_VERSION must be defined by the build"
#endif

namespace CommandLine {

namespace {

// Every usage error ends kv17 with this status, as the header promises.
constexpr int kUsageError = 2;

const char kHelp[] =
    "Usage: kv17 [OPTION]... [QT-OPTION]...\n"
    "Shows the 30 inputs of the input module on a serial port and keeps them current.\n"
    "The module is looked for on COM1 at start-up; the buttons COM1 to COM4 choose\n"
    "another port. A right click on a button (or the Menu key, or Shift+F10) chooses\n"
    "the device behind its port and switches automatic reconnection on or off.\n"
    "Ctrl+H, or \"History…\" in the window's context menu, shows what changed when.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "  --record FILE  append every change and link event to FILE while kv17 runs:\n"
    "                 CSV, or VCD when FILE ends in .vcd (an existing VCD is never\n"
    "                 overwritten: the next free name FILE-1.vcd ... is taken)\n"
    "  --record-split day|hour\n"
    "                 start a new file, named with its local date (and hour), at\n"
    "                 each local day or hour\n"
    "\n"
    "Qt's own options, such as -platform NAME and -style NAME, are accepted as well.\n"
    "\n";

// One line on standard error, such as "kv17: unknown option '--colour'".
int usageError(std::string_view before, std::string_view argument, std::string_view after = {})
{
    // For example, usageError("unknown option", "--colour") writes "kv17: unknown option
    // '--colour' (try 'kv17 --help')". The after text follows the closing quote directly, so it
    // starts with its own space.
    const std::string line = "kv17: " + std::string(before) + " '" + std::string(argument) + "'" +
                             std::string(after) + " (try 'kv17 --help')\n";
    Console::error(line);
    return kUsageError;
}

// What an option does once read: an exit status ends kv17 with it, nothing
// goes on reading. value is null for an option without one.
using Apply = std::optional<int> (*)(Options &options, const char *value);

struct OwnOption
{
    const char *longName;  // "--help"
    const char *shortName; // "-h", or null
    bool takesValue;
    Apply apply;
};

// An apply function that returns nullopt lets the reading go on. One that returns a status ends
// it, even if arguments are left unread.
const OwnOption kOwnOptions[] = {
    {"--help", "-h", false,
     [](Options &, const char *) -> std::optional<int> {
         Console::out(std::string(kHelp) + Console::kPortsHelp);
         return 0;
     }},
    {"--version", "-v", false,
     [](Options &, const char *) -> std::optional<int> {
         Console::out(std::string("kv17 ") + KV17_VERSION + "\n");
         return 0;
     }},
    {"--record", nullptr, true,
     [](Options &options, const char *value) -> std::optional<int> {
         // An empty value, as in "--record=" or "--record ''", is refused here, so recordFile is
         // never set to an empty name.
         if (*value == '\0')
             return usageError("option", "--record", " needs a file name");
         options.recordFile = value;
         return std::nullopt;
     }},
    {"--record-split", nullptr, true,
     [](Options &options, const char *value) -> std::optional<int> {
         // Only the exact lowercase words are taken. Anything else, such as "Day", is a usage
         // error that names the value.
         if (std::strcmp(value, "day") == 0)
             options.recordSplit = Options::RecordSplit::Day;
         else if (std::strcmp(value, "hour") == 0)
             options.recordSplit = Options::RecordSplit::Hour;
         else
             return usageError("option '--record-split' takes day or hour, not", value);
         return std::nullopt;
     }},
};

// Qt's options as Qt 6 reads them in QCoreApplication, QGuiApplication,
// QApplication and the xcb platform plugin. Qt takes each with one dash or
// two; a few also take their value after '='.
enum class QtValue { None, Next, NextOrAttached };

struct QtOption
{
    const char *name; // without its dash
    QtValue value;
};

// A Next option takes its value only from the following argument. A NextOrAttached option also
// accepts "-style=fusion".
const QtOption kQtOptions[] = {
    {"platform", QtValue::Next},
    {"platformpluginpath", QtValue::Next},
    {"platformtheme", QtValue::Next},
    {"plugin", QtValue::Next},
    {"qmljsdebugger", QtValue::NextOrAttached},
    {"qwindowgeometry", QtValue::Next},
    {"qwindowicon", QtValue::Next},
    {"qwindowtitle", QtValue::Next},
    {"geometry", QtValue::Next},
    {"icon", QtValue::Next},
    {"title", QtValue::Next},
    {"session", QtValue::Next},
    {"style", QtValue::NextOrAttached},
    {"stylesheet", QtValue::NextOrAttached},
    {"reverse", QtValue::None},
    {"widgetcount", QtValue::None},
    {"testability", QtValue::None},
    {"qdebug", QtValue::None},
    {"qdevel", QtValue::None},
    // X11 only; on another platform QApplication leaves them to refuseLeftovers.
    {"display", QtValue::Next},
    {"name", QtValue::Next},
    {"visual", QtValue::Next},
    {"nograb", QtValue::None},
    {"dograb", QtValue::None},
};

// "--name=value" split at its '=': the name part and the value (or null).
struct Split
{
    std::string_view name;
    const char *attached = nullptr;
};

// Only the first '=' splits, so "--record=a=b" gives the name "--record" and the value "a=b".
// Without an '=', the name is the whole argument.
Split splitAtEquals(const char *argument)
{
    const char *equals = std::strchr(argument, '=');
    if (equals == nullptr)
        return {argument, nullptr};
    return {std::string_view(argument, static_cast<size_t>(equals - argument)), equals + 1};
}

const OwnOption *findOwn(std::string_view name)
{
    for (const OwnOption &option : kOwnOptions)
        if (name == option.longName || (option.shortName != nullptr && name == option.shortName))
            return &option;
    return nullptr;
}

// For example, "--style" and "-style" both become "style" and match. "style" with no dash is not
// an option and gives null.
const QtOption *findQt(std::string_view name)
{
    // Qt drops the first dash of two.
    if (name.starts_with("--"))
        name.remove_prefix(1);
    if (!name.starts_with('-'))
        return nullptr;
    name.remove_prefix(1);
    for (const QtOption &option : kQtOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

Parsed parse(int argc, char **argv)
{
    Parsed parsed;
    // QApplication expects the program's name first, so argv[0] comes first. With argc 0 a fixed
    // name is used instead.
    parsed.qtArguments.push_back(argc > 0 ? argv[0] : const_cast<char *>("kv17"));
    // Records the status in parsed and returns what was read so far.
    const auto end = [&](int status) {
        parsed.exitStatus = status;
        return parsed;
    };
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // "--" ends the options. Only a further argument after it is an error.
        if (std::strcmp(argument, "--") == 0) {
            // Only arguments follow, and kv17 takes none.
            if (i + 1 < argc)
                return end(usageError("unexpected argument", argv[i + 1]));
            break;
        }
        // A lone "-", or text not starting with '-', is an argument, and kv17 takes none.
        if (argument[0] != '-' || argument[1] == '\0')
            return end(usageError("unexpected argument", argument));

        const Split split = splitAtEquals(argument);
        // kv17's own options are looked up by the name before '=', so "--record=f" and "--record
        // f" both match.
        if (const OwnOption *own = findOwn(split.name)) {
            // For example, "--help=x" is refused rather than the value being ignored.
            if (!own->takesValue && split.attached != nullptr)
                return end(usageError("option", split.name, " takes no value"));
            const char *value = split.attached;
            // With no attached value, the next argument is consumed as the value even if it starts
            // with '-'. At the end of argv this is a usage error.
            if (own->takesValue && value == nullptr) {
                if (i + 1 >= argc)
                    return end(usageError("option", split.name, " needs a value"));
                value = argv[++i];
            }
            if (const std::optional<int> status = own->apply(parsed.options, value))
                return end(*status);
            continue;
        }

        // The whole argument is looked up first. Only a NextOrAttached option may carry "=value":
        // "-style=fusion" is accepted, while "-platform=xcb" matches only a Next option and so
        // ends as an unknown option.
        const QtOption *qt = findQt(argument);
        if (qt == nullptr && split.attached != nullptr) {
            const QtOption *attached = findQt(split.name);
            if (attached != nullptr && attached->value == QtValue::NextOrAttached)
                qt = attached;
        }
        if (qt == nullptr)
            return end(usageError("unknown option", argument));
        // The argument goes to Qt unchanged, with any "=value", so Qt reads it exactly as given.
        parsed.qtArguments.push_back(argv[i]);
        // For example, "-platform xcb" copies "xcb" as well. An option that already carries
        // "=value" takes no further argument.
        if (qt->value != QtValue::None && split.attached == nullptr) {
            // Qt would take nothing and fall back on its default, which may
            // be a display that is not there.
            if (i + 1 >= argc)
                return end(usageError("option", argument, " needs a value"));
            parsed.qtArguments.push_back(argv[++i]);
        }
    }
    // This check comes after the loop, so --record and --record-split may be given in either
    // order.
    if (parsed.options.recordSplit != Options::RecordSplit::None &&
        parsed.options.recordFile.empty())
        return end(usageError("option", "--record-split", " needs '--record FILE'"));
    // The null pointer ends Qt's argv. qtArgumentCount leaves it out of the count.
    parsed.qtArguments.push_back(nullptr);
    return parsed;
}

std::optional<int> refuseLeftovers(const QStringList &arguments)
{
    // Only the program's name is left, so there is nothing to refuse.
    if (arguments.size() <= 1)
        return std::nullopt;
    // Only the first leftover is named. Text without a dash is an argument; text with one is a Qt
    // option that QApplication did not take here.
    const QByteArray text = arguments.at(1).toLocal8Bit();
    if (!text.startsWith('-'))
        return usageError("unexpected argument", text.constData());
    return usageError("option", text.constData(), " is not for this platform");
}

} // namespace CommandLine
