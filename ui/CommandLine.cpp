#include "CommandLine.h"

#include <cstdio>
#include <cstring>

#ifndef KV17_VERSION
#error "KV17_VERSION must be defined by the build"
#endif

namespace CommandLine {

namespace {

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
    "\n"
    "Ports: COMn is the device in QUARN_COMn when that is set, else the one mapped in\n"
    "~/.config/quarn/ports.conf (the user's), else in /etc/quarn/ports.conf, else\n"
    "/dev/ttyS<n-1>. See kv17(1).\n";

bool isOneOf(const char *argument, const char *shortForm, const char *longForm)
{
    return std::strcmp(argument, shortForm) == 0 || std::strcmp(argument, longForm) == 0;
}

} // namespace

std::optional<int> answerInformationRequests(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (isOneOf(argv[i], "-h", "--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (isOneOf(argv[i], "-v", "--version")) {
            std::printf("kv17 %s\n", KV17_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseLeftovers(const QStringList &arguments)
{
    if (arguments.size() <= 1)
        return std::nullopt;
    const QString &first = arguments.at(1);
    const QByteArray text = first.toLocal8Bit();
    if (first.startsWith(QLatin1Char('-')))
        std::fprintf(stderr, "kv17: unknown option '%s' (try 'kv17 --help')\n", text.constData());
    else
        std::fprintf(stderr, "kv17: unexpected argument '%s' (try 'kv17 --help')\n",
                     text.constData());
    return kUsageError;
}

} // namespace CommandLine
