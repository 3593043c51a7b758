// hw_host: the host side of the hw stage. Makes the initramfs from the build
// tree, boots it in QEMU (TCG) with a second 16550 and an FTDI USB serial
// adapter, plays the module on the host side of both lines with kv17-sim,
// answers the guest's requests (bytes for the module to send, what the module
// saw, unplug and replug through QMP), and writes one result line per guest
// check to WORK/results.txt, where the CTest tests of label hw look them up.
//
// Usage: hw_host BUILD_DIR WORK_DIR
// Every wait has a deadline, and together they end well inside hw.boot's CTest
// timeout; QEMU and the simulators die with this program. A machine that
// cannot run the stage (no kernel, no QEMU, no static busybox) has it
// reported as skipped: status 77, CTest's SKIP_RETURN_CODE.
#include "Child.h"
#include "ModuleEnd.h"
#include "Qmp.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace hwhost;
using namespace std::chrono_literals;

namespace {

constexpr int kSkipped = 77;

// The deadlines, in the order they can run out. A healthy run takes 17 to
// 24 s in all (docs/development.md); the guest's own deadlines add up to about 340 s (see
// GuestCheck.h), which leaves the guest deadline room for a slow boot.
constexpr auto kInitramfsDeadline = 60s; // measured 3 to 6 s
constexpr auto kGuestDeadline = 420s;    // from QEMU's start: boot, QMP, every check
constexpr auto kListDeadline = 5s;       // hw_guest --list, on the host
constexpr auto kPowerOffDeadline = 20s;  // the guest's poweroff after its last check
constexpr auto kChildStopGrace = 2s;     // Child::stop's grace before SIGKILL
constexpr auto kChildStopWorst = kChildStopGrace + Child::kKillWait;
// The requests the guest makes are answered within the guest deadline (the
// answers' own deadlines are cut to it), so none adds to this sum.
constexpr auto kStageWorstCase = kInitramfsDeadline + kChildStopWorst   // script killed
                                 + kGuestDeadline                       //
                                 + kListDeadline + kChildStopWorst      // list killed
                                 + 2 * kChildStopWorst                  // the two modules
                                 + kPowerOffDeadline + kChildStopWorst; // QEMU
#ifndef KV17_HW_TIMEOUT_SECONDS
#error "KV17_HW_TIMEOUT_SECONDS, hw.boot's CTest timeout, must be defined by the build"
#endif
static_assert(kStageWorstCase < std::chrono::seconds(KV17_HW_TIMEOUT_SECONDS),
              "the hw stage's deadlines must end inside its CTest timeout");
// The inputs of the two modules (bit 0 = input 1), told to the guest too.
constexpr const char *kUartPattern = "0x2A5A0F81";
constexpr const char *kUsbPattern = "0x15A5F07E";

char g_socketDir[64]; // removed on an ending signal too

void removeSocketDir()
{
    if (g_socketDir[0] == '\0')
        return;
    for (const char *name : {"/uart.sock", "/usb.sock", "/qmp.sock"}) {
        char path[96];
        std::strcpy(path, g_socketDir);
        std::strcat(path, name);
        unlink(path);
    }
    rmdir(g_socketDir);
}

void onEndingSignal(int number)
{
    // The children get SIGKILL from the kernel as this process dies.
    removeSocketDir();
    signal(number, SIG_DFL);
    raise(number);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool readable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

// True when a program of that name is on PATH.
bool onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The newest /boot/vmlinuz-VERSION that has /lib/modules/VERSION.
std::string findKernelVersion()
{
    std::vector<std::string> versions;
    if (DIR *boot = opendir("/boot")) {
        while (dirent *entry = readdir(boot)) {
            const std::string name = entry->d_name;
            if (name.rfind("vmlinuz-", 0) == 0) {
                const std::string version = name.substr(8);
                struct stat status
                {
                };
                if (stat(("/lib/modules/" + version + "/modules.dep").c_str(), &status) == 0)
                    versions.push_back(version);
            }
        }
        closedir(boot);
    }
    std::sort(versions.begin(), versions.end());
    return versions.empty() ? "" : versions.back();
}

Bytes parseHex(std::istringstream &words)
{
    Bytes bytes;
    std::string word;
    while (words >> word)
        bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
    return bytes;
}

std::string hexText(const Bytes &bytes)
{
    std::string text;
    char one[4];
    for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
        std::snprintf(one, sizeof one, "%02x", bytes[i]);
        text += (i ? " " : "") + std::string(one);
    }
    if (bytes.size() > 24)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return bytes.empty() ? "nothing" : text;
}

class Stage
{
  public:
    Stage(std::string buildDir, std::string workDir)
        : m_build(std::move(buildDir)), m_work(std::move(workDir))
    {
    }

    int run();

  private:
    enum class Prepared { Ready, Skipped, Failed };
    Prepared prepare(std::string &why);
    bool boot(std::string &why);
    void talkToGuest();
    void handleLine(const std::string &line);
    std::string answer(std::istringstream &request, bool &ok);
    void writeResults();

    std::string m_build;
    std::string m_work;
    std::string m_kernel;
    std::string m_initramfs;
    std::unique_ptr<Child> m_qemu;
    Qmp m_qmp;
    std::map<std::string, std::unique_ptr<ModuleEnd>> m_modules;
    std::ofstream m_console;
    Clock::time_point m_stageStart = Clock::now();
    Clock::time_point m_qemuStart;
    Clock::time_point m_guestDeadline;
    double m_bootSeconds = -1;
    bool m_finished = false;
    std::string m_ended = "the guest did not finish";
    std::vector<std::string> m_results;
    std::vector<std::string> m_figures;
    int m_failures = 0;
};

Stage::Prepared Stage::prepare(std::string &why)
{
    const std::string version = findKernelVersion();
    if (version.empty()) {
        why = "no kernel in /boot with its modules in /lib/modules (package linux-image-amd64)";
        return Prepared::Skipped;
    }
    m_kernel = "/boot/vmlinuz-" + version;
    if (!readable(m_kernel)) {
        why = m_kernel + " is not readable by this user";
        return Prepared::Skipped;
    }
    if (!onPath("qemu-system-x86_64")) {
        why = "no qemu-system-x86_64 (package qemu-system-x86)";
        return Prepared::Skipped;
    }
    m_initramfs = m_work + "/initramfs.cpio";
    const Clock::time_point start = Clock::now();
    const char *source = std::getenv("KV17_HW_SCRIPTS");
    Child script({"bash", std::string(source ? source : ".") + "/make-initramfs", m_build,
                  "/lib/modules/" + version, m_initramfs});
    const std::optional<int> status = script.wait(kInitramfsDeadline);
    if (status == kSkipped) {
        // The script said why on standard error.
        why = "make-initramfs lacks a tool it needs (package busybox-static)";
        return Prepared::Skipped;
    }
    if (status != 0) {
        why =
            "make-initramfs failed (status " + (status ? std::to_string(*status) : "timeout") + ")";
        script.stop(kChildStopGrace);
        return Prepared::Failed;
    }
    struct stat status2
    {
    };
    stat(m_initramfs.c_str(), &status2);
    std::printf("initramfs: %.1f MB in %.1f s (kernel %s)\n",
                static_cast<double>(status2.st_size) / 1e6, secondsSince(start), version.c_str());
    return Prepared::Ready;
}

bool Stage::boot(std::string &why)
{
    char pattern[] = "/tmp/kv17-hw.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        why = "cannot make a folder for the sockets";
        return false;
    }
    std::strcpy(g_socketDir, pattern);
    const std::string sockets = g_socketDir;
    const std::string append = std::string("console=ttyS0 quiet loglevel=3 panic=-1 ") +
                               "KV17_PATTERN_UART=" + kUartPattern +
                               " KV17_PATTERN_USB=" + kUsbPattern;
    m_qemuStart = Clock::now();
    m_guestDeadline = m_qemuStart + kGuestDeadline;
    m_qemu = std::make_unique<Child>(
        std::vector<std::string>{
            "qemu-system-x86_64", "-m", "512", "-accel", "tcg", "-nodefaults", "-no-user-config",
            "-display", "none", "-no-reboot", "-kernel", m_kernel, "-initrd", m_initramfs,
            "-append", append,
            // ttyS0, the console: the guest's results and requests, the host's answers.
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            // ttyS1, a 16550 on the ISA bus.
            "-chardev", "socket,id=uartline,path=" + sockets + "/uart.sock,server=on,wait=off",
            "-serial", "chardev:uartline",
            // ttyUSB0, an FTDI adapter on an xHCI controller.
            "-chardev", "socket,id=usbline,path=" + sockets + "/usb.sock,server=on,wait=off",
            "-device", "qemu-xhci,id=xhci", "-device", "usb-serial,chardev=usbline,id=u1", "-qmp",
            "unix:" + sockets + "/qmp.sock,server=on,wait=off"},
        m_work + "/qemu.err");
    if (!m_qemu->started()) {
        why = "cannot start qemu-system-x86_64";
        return false;
    }
    // QMP answers once the machine is set up, with its sockets listening.
    if (!m_qmp.connect(sockets + "/qmp.sock", Clock::now() + 30s, why)) {
        why += " (see " + m_work + "/qemu.err)";
        return false;
    }
    const std::string simulator = m_build + "/kv17-sim";
    m_modules["uart"] = std::make_unique<ModuleEnd>("uart", simulator, sockets + "/uart.sock",
                                                    kUartPattern, m_work);
    m_modules["usb"] =
        std::make_unique<ModuleEnd>("usb", simulator, sockets + "/usb.sock", kUsbPattern, m_work);
    return true;
}

void Stage::talkToGuest()
{
    const Clock::time_point deadline = m_guestDeadline;
    bool open = true;
    while (open && !m_finished) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            m_ended =
                "the guest did not finish within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(kGuestDeadline).count()) +
                " s";
            return;
        }
        pollfd entry{m_qemu->output(), POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 1000))) < 0)
            continue;
        std::vector<std::string> lines;
        open = m_qemu->readLines(lines);
        for (const std::string &line : lines)
            handleLine(line);
    }
    if (!m_finished) {
        const std::optional<int> status = m_qemu->wait(2s);
        m_ended = "QEMU ended before the guest finished (status " +
                  (status ? std::to_string(*status) : "?") + ", see " + m_work + "/qemu.err)";
    }
}

void Stage::handleLine(const std::string &line)
{
    m_console << line << '\n' << std::flush;
    // Guest lines may follow kernel output on the same console line.
    const size_t at = line.find("@@");
    if (at == std::string::npos)
        return;
    std::istringstream words(line.substr(at + 2));
    std::string kind;
    words >> kind;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (kind == "booted") {
        m_bootSeconds = secondsSince(m_qemuStart);
        std::printf("boot: %.1f s from QEMU's start to the guest's init (guest uptime %s s)\n",
                    m_bootSeconds, rest.c_str());
    } else if (kind == "result") {
        m_results.push_back(rest);
        m_failures += rest.find(" FAIL") != std::string::npos;
        std::printf("  %s\n", rest.c_str());
    } else if (kind == "figure") {
        m_figures.push_back(rest);
        std::printf("  figure %s\n", rest.c_str());
    } else if (kind == "note") {
        std::printf("  guest: %s\n", rest.c_str());
    } else if (kind == "finished") {
        m_finished = true;
        m_ended = "finished, status " + rest;
    } else if (kind == "host") {
        std::istringstream request(rest);
        std::string number;
        request >> number;
        bool ok = false;
        const std::string text = answer(request, ok);
        m_qemu->write("@@" + std::string(ok ? "ok " : "fail ") + number +
                      (text.empty() ? "" : " " + text) + "\n");
    }
    std::fflush(stdout);
}

std::string Stage::answer(std::istringstream &request, bool &ok)
{
    std::string verb;
    request >> verb;
    ok = true;
    // No answer may take the stage past the guest deadline.
    const auto within = [&](Clock::time_point deadline) {
        return std::min(deadline, m_guestDeadline);
    };
    if (verb == "unplug" || verb == "replug") {
        const Clock::time_point start = Clock::now();
        std::string error;
        if (verb == "unplug") {
            ok = m_qmp.execute(R"({"execute": "device_del", "arguments": {"id": "u1"}})",
                               within(start + 10s), error) &&
                 m_qmp.waitEvent({"DEVICE_DELETED", "\"u1\""}, within(start + 10s));
        } else {
            ok = m_qmp.execute(R"({"execute": "device_add", "arguments": {"driver": "usb-serial", )"
                               R"("chardev": "usbline", "id": "u1", "bus": "xhci.0"}})",
                               within(start + 10s), error);
        }
        char took[64];
        std::snprintf(took, sizeof took, "%.1f ms", secondsSince(start) * 1e3);
        if (ok)
            m_figures.push_back("host." + verb + "_qmp_ms " + std::string(took));
        return ok ? took : verb + " failed: " + (error.empty() ? "no DEVICE_DELETED" : error);
    }
    std::string name;
    request >> name;
    const auto module = m_modules.find(name);
    if (module == m_modules.end()) {
        ok = false;
        return "no line \"" + name + "\"";
    }
    if (verb == "mark") {
        module->second->mark();
        return {};
    }
    if (verb == "sim") {
        std::string command;
        std::getline(request >> std::ws, command);
        ok = module->second->command(command);
        return ok ? "" : "kv17-sim is gone";
    }
    if (verb == "expect-rx" || verb == "expect-tx") {
        int seconds = 0;
        request >> seconds;
        Bytes got;
        const Bytes expected = parseHex(request);
        ok = module->second->expect(verb.substr(7), expected,
                                    within(Clock::now() + std::chrono::seconds(seconds)), got);
        return ok ? "" : (verb == "expect-rx" ? "received " : "sent ") + hexText(got);
    }
    ok = false;
    return "unknown request " + verb;
}

void Stage::writeResults()
{
    std::ofstream results(m_work + "/results.txt.tmp");
    results << "# " << m_ended << "\n";
    for (const std::string &result : m_results)
        results << result << "\n";
    results.close();
    std::rename((m_work + "/results.txt.tmp").c_str(), (m_work + "/results.txt").c_str());
    std::ofstream figures(m_work + "/figures.txt");
    for (const std::string &figure : m_figures)
        figures << figure << "\n";
}

int Stage::run()
{
    for (const char *stale : {"/results.txt", "/summary.txt", "/figures.txt"})
        std::remove((m_work + stale).c_str());
    std::string why;
    switch (prepare(why)) {
    case Prepared::Ready:
        break;
    case Prepared::Skipped:
        std::printf("hw stage skipped: %s\n", why.c_str());
        m_ended = "skipped: " + why;
        writeResults();
        return kSkipped;
    case Prepared::Failed:
        std::printf("FAIL: %s\n", why.c_str());
        m_ended = why;
        writeResults();
        return 1;
    }
    m_console.open(m_work + "/console.log");
    if (!boot(why)) {
        std::printf("FAIL: %s\n", why.c_str());
        m_ended = why;
        writeResults();
        return 1;
    }
    talkToGuest();
    if (m_finished) {
        // Every check the guest program lists must have reported.
        std::string missing;
        Child list({m_build + "/hw_guest", "--list"});
        std::vector<std::string> names;
        list.wait(kListDeadline);
        list.readLines(names);
        list.stop(kChildStopGrace);
        for (const std::string &name : names) {
            const bool found =
                std::any_of(m_results.begin(), m_results.end(),
                            [&](const std::string &r) { return r.rfind(name + " ", 0) == 0; });
            if (!found)
                missing += " " + name;
        }
        if (names.empty() || !missing.empty()) {
            m_finished = false;
            m_ended = "the guest ended (" + m_ended + ") without a result for" +
                      (names.empty() ? std::string(" any check") : missing);
        }
    }
    for (auto &[name, module] : m_modules)
        module->stop(kChildStopGrace);
    if (m_finished && !m_qemu->wait(kPowerOffDeadline))
        std::printf("QEMU did not power off within %lld s; killed\n",
                    static_cast<long long>(kPowerOffDeadline.count()));
    m_qemu->stop(kChildStopGrace);
    writeResults();
    // The figures again in one place, for scripts/test to show after the run.
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "hw stage: %.1f s in all, boot %.1f s; %zu results, %d failed; console log "
                  "%s/console.log\n",
                  secondsSince(m_stageStart), m_bootSeconds, m_results.size(), m_failures,
                  m_work.c_str());
    std::fputs(summary, stdout);
    std::ofstream out(m_work + "/summary.txt");
    out << summary;
    for (const std::string &figure : m_figures)
        out << "  " << figure << "\n";
    if (!m_finished) {
        std::printf("FAIL: %s\n", m_ended.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hw_host BUILD_DIR WORK_DIR\n");
        return 2;
    }
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, onEndingSignal);
    std::signal(SIGPIPE, SIG_IGN);
    mkdir(argv[2], 0755);
    int status;
    {
        Stage stage(argv[1], argv[2]);
        status = stage.run();
    }
    removeSocketDir();
    return status;
}
