// kv17d: publishes the inputs of the module on one port to an MQTT broker,
// with Home Assistant discovery, and serves them over Modbus TCP. No window:
// a service, one instance a port.
#include "Daemon.h"
#include "DaemonConfig.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#ifndef KV17_VERSION
#error "KV17_VERSION must be defined by the build"
#endif

namespace {

// Exit statuses: 2 for the command line, then the sysexits values for configuration, internal and
// unavailable-service errors.
constexpr int kUsageError = 2;
constexpr int kConfigError = 78;   // EX_CONFIG
constexpr int kSoftwareError = 70; // EX_SOFTWARE
constexpr int kUnavailable = 69;   // EX_UNAVAILABLE
constexpr const char *kDefaultConfig = "/etc/kv17/kv17d.conf";

const char kHelp[] =
    "Usage: kv17d [--config FILE] COMn\n"
    "Publishes the 30 inputs of the module on port COMn (COM1 to COM4) to an MQTT\n"
    "broker, with Home Assistant discovery ([broker]), serves them read-only over\n"
    "Modbus TCP ([modbus]), and serves a live page, the states as JSON, server-sent\n"
    "events and Prometheus metrics ([web]): any of them. Runs until SIGTERM, SIGINT\n"
    "or SIGHUP.\n"
    "\n"
    "Options:\n"
    "  -c, --config FILE  the configuration (default /etc/kv17/kv17d.conf)\n"
    "  -h, --help         print this help and exit\n"
    "  -v, --version      print the version and exit\n"
    "\n"
    "Topics: <prefix>/<module>/input/1..30 (ON, OFF, or None when not known;\n"
    "retained), <prefix>/<module>/status (online/offline, retained, also the last\n"
    "will), <prefix>/<module>/event (one JSON object a change). Modbus: discrete\n"
    "inputs 1-30 the states, 101-130 known flags; input registers 1 the link, 2-5\n"
    "packed states and flags, 101-160 reported changes to on and to off; an\n"
    "unknown state answers exception 0x0B. The port's device\n"
    "comes from QUARN_COMn, ~/.config/quarn/ports.conf, /etc/quarn/ports.conf or\n"
    "/dev/ttyS<n-1>. See kv17d(8).\n"
    "\n"
    "Web: / the page, /api/states, /events, /metrics.\n"
    "\n"
    "Exit status: 0 after a stop signal, 1 when the broker refuses kv17d, 2 for a bad\n"
    "command line, 69 when the Modbus or web address cannot be listened on, 78 for a\n"
    "bad configuration.\n";

struct Arguments
{
    // Defaults to the system file; port stays -1 until a COMn argument is seen.
    std::string config = kDefaultConfig;
    int port = -1;
};

// Case-insensitive and zero-based: "com3" gives 2, while "COM5", "COM10" or "COM" give nothing.
std::optional<int> parsePort(const char *text)
{
    if (std::strlen(text) == 4 && strncasecmp(text, "COM", 3) == 0 && text[3] >= '1' &&
        text[3] <= '4')
        return text[3] - '1';
    return std::nullopt;
}

int usage(const char *problem)
{
    // Used for every command-line error: the problem, a short usage line, and status 2.
    std::fprintf(stderr, "kv17d: %s\nUsage: kv17d [--config FILE] COMn (see kv17d --help)\n",
                 problem);
    return kUsageError;
}

// Returns the exit status when the program should end at once.
std::optional<int> parseArguments(int argc, char **argv, Arguments &arguments)
{
    // Arguments are taken in order. --help or --version end the run as soon as they are met, even
    // if a later argument is wrong, but an earlier bad argument is reported first.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "-v" || argument == "--version") {
            std::printf("kv17d %s\n", KV17_VERSION);
            return 0;
        }
        if (argument == "-c" || argument == "--config") {
            if (i + 1 >= argc)
                return usage("--config needs a file");
            // The file is the next argument, whatever it looks like.
            arguments.config = argv[++i];
        } else if (argument.starts_with("--config=")) {
            arguments.config = argument.substr(9);
        } else if (argument.starts_with("-")) {
            // Any other word starting with a dash, "-" alone included, is an unknown option rather
            // than a port.
            return usage(("unknown option " + argument).c_str());
        } else if (arguments.port >= 0) {
            // A second port word is refused even if it names the same port.
            return usage("one port only");
        } else if (const std::optional<int> port = parsePort(argv[i])) {
            arguments.port = *port;
        } else {
            return usage(("not a port: " + argument + " (COM1 to COM4)").c_str());
        }
    }
    if (arguments.port < 0)
        return usage("which port? Give COM1 to COM4");
    // "--config=" with nothing after it leaves the path empty.
    if (arguments.config.empty())
        return usage("--config needs a file");
    return std::nullopt;
}

std::string hostName()
{
    char name[256] = {};
    // The buffer is zeroed and one byte is kept back, so the name always ends in a NUL even when
    // truncated; the result is empty on failure.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    Arguments arguments;
    if (const std::optional<int> status = parseArguments(argc, argv, arguments))
        return *status;

    kv17d::ConfigEnvironment environment;
    environment.hostName = hostName();
    if (const char *credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        environment.credentialsDirectory = credentials;
    kv17d::ConfigError error;
    const std::optional<kv17d::DaemonConfig> config =
        kv17d::loadConfig(arguments.config, arguments.port, environment, error);
    if (!config) {
        std::fprintf(stderr, "%s\n", error.text().c_str());
        return kConfigError;
    }

    QCoreApplication application(argc, argv);
    kv17d::StopSignals stopSignals;
    kv17d::Daemon daemon(*config);
    // A stop signal stops the daemon first, then ends the event loop with status 0.
    QObject::connect(&stopSignals, &kv17d::StopSignals::received, &daemon, [&daemon] {
        daemon.stop();
        QCoreApplication::exit(0);
    });
    // The daemon can also end the loop itself; the value it carries becomes the status that exec
    // returns.
    QObject::connect(&daemon, &kv17d::Daemon::finished, &application, &QCoreApplication::exit);
    QString startError;
    bool listenFailed = false;
    // Start failures come back in startError: an address that could not be listened on exits with
    // 69, anything else with 70.
    if (!daemon.start(startError, listenFailed)) {
        std::fprintf(stderr, "kv17d: %s\n", startError.toLocal8Bit().constData());
        return listenFailed ? kUnavailable : kSoftwareError;
    }
    // Returns the status passed to QCoreApplication::exit.
    return QCoreApplication::exec();
}
