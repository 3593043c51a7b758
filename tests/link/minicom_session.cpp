/*
 * Starts minicom under script on a pseudo-terminal the object owns, watches it through /proc, and
 * tears it down. The constructor opens the master side as nonblocking and spawns script in a new
 * session, with the slave side as its standard streams and a rebuilt environment. waitForStart
 * looks among script's descendants for a process named minicom, while pump drains the master and
 * script is reaped without blocking; waitForEnd drains and reaps until script has exited.
 * m_minicom and m_status are shared with the destructor, which kills whatever still runs below
 * script and removes the LCK.. files that hold the recorded minicom PID.
 */
#include "minicom_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

bool onPath(const std::string &program)
{
    const char *path = getenv("PATH");
    // Without PATH the search falls back to /usr/bin:/bin; each colon-separated folder is checked
    // for an executable file of that name.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The environment for minicom: a plain terminal, messages in English, and
// none of the user's minicom settings.
std::vector<std::string> minicomEnvironment(const std::filesystem::path &home)
{
    // A map, so each name appears once and the assignments below replace inherited values; entries
    // without '=' are dropped.
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables.erase("MINICOM");
    variables["TERM"] = "xterm";
    variables["HOME"] = home.string();
    variables["LC_ALL"] = "C";
    variables["SHELL"] = "/bin/sh";
    std::vector<std::string> result;
    for (const auto &[name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

struct ProcessStatus
{
    pid_t parent = 0;
    char state = '?';
    std::string name;
};

std::optional<ProcessStatus> statusOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    // rfind finds the last ')', so a name holding parentheses stays whole. Example: "123 (a (b)) S
    // 45 ..." gives name "a (b)", state 'S' and parent 45; close + 4 needs room for ") S " after
    // the name.
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
        return std::nullopt;
    ProcessStatus status;
    status.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    rest >> status.state >> status.parent;
    return status;
}

} // namespace

std::filesystem::path systemLockFolder()
{
    struct stat status
    {
    };
    // Uses /run/lock when it exists as a folder, else /var/lock.
    return stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode) ? "/run/lock" : "/var/lock";
}

std::string MinicomSession::unavailable()
{
    if (!onPath("minicom"))
        return "minicom is not installed (Debian package minicom)";
    return {};
}

MinicomSession::MinicomSession(const std::string &device, const std::filesystem::path &home)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cannot make a terminal for minicom");
    m_terminal = master;
    // Nonblocking, so pump's read loop ends with EAGAIN once the terminal is drained instead of
    // blocking.
    fcntl(m_terminal, F_SETFL, fcntl(m_terminal, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        throw std::runtime_error("ptsname");
    // The slave side is opened here so its window size can be set before script starts; it is
    // closed after the spawn, leaving only the child's copies.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw std::runtime_error("cannot open minicom's terminal");
    winsize size{24, 80, 0, 0};
    ioctl(slave, TIOCSWINSZ, &size);

    // The device is single-quoted inside the shell command given to -c. -q silences script's own
    // messages, -e makes it end with the child's status, and /dev/null discards the typescript.
    std::vector<std::string> command{"script",   "-q", "-e", "-c", "minicom -D '" + device + "'",
                                     "/dev/null"};
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = minicomEnvironment(home);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_adddup2(&actions, slave, fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: no signal or terminal of the tests reaches it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // argv and envp point into command and environment, so both must outlive this call.
    int failed = posix_spawnp(&m_script, "script", &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    if (failed != 0) {
        m_script = -1;
        throw std::runtime_error(std::string("cannot start script: ") + std::strerror(failed));
    }
}

MinicomSession::~MinicomSession()
{
    // Skipped once m_status is set, because a waitFor call has then already reaped script.
    if (m_script > 0 && !m_status) {
        // Everything below script first, so that no minicom is left to init;
        // script then ends by itself, or is killed too.
        auto end = Clock::now() + std::chrono::seconds(10);
        // Each round rereads /proc, because killed processes drop out of descendants (which skips
        // zombies) and others may appear. The loop stops when none is left or after 10 seconds.
        for (std::vector<pid_t> below = descendants(); !below.empty() && Clock::now() < end;
             below = descendants()) {
            for (pid_t pid : below) {
                // Records minicom's PID if waitForStart never saw it, so its lock file can still
                // be found below.
                if (m_minicom < 0 && statusOf(pid) && statusOf(pid)->name == "minicom")
                    m_minicom = pid;
                kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(m_script, SIGKILL);
        // Reaps script, so no zombie of it remains.
        waitpid(m_script, nullptr, 0);
    }
    if (m_terminal >= 0)
        close(m_terminal);
    // A killed minicom leaves its lock file; one of a minicom that ended by
    // itself is gone already.
    if (m_minicom > 0) {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(systemLockFolder(), error)) {
            // A prefix test: rfind at position 0 matches only names that begin with LCK..
            if (entry.path().filename().string().rfind("LCK..", 0) != 0)
                continue;
            std::ifstream file(entry.path());
            long pid = 0;
            // A lock file holds the PID as text, e.g. "      1234\n". Only a file whose number
            // equals minicom's PID is removed, so another program's lock stays.
            if (file >> pid && pid == m_minicom)
                std::filesystem::remove(entry.path(), error);
        }
    }
}

void MinicomSession::pump(std::chrono::milliseconds timeout)
{
    pollfd poller{m_terminal, POLLIN, 0};
    // Returns at once on timeout or error; otherwise reads until the nonblocking read returns 0 or
    // -1.
    if (poll(&poller, 1, static_cast<int>(timeout.count())) <= 0)
        return;
    char chunk[1024];
    ssize_t got;
    while ((got = read(m_terminal, chunk, sizeof chunk)) > 0)
        m_output.append(chunk, static_cast<size_t>(got));
}

std::vector<pid_t> MinicomSession::descendants() const
{
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        // Only all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        std::optional<ProcessStatus> status = statusOf(pid);
        // Zombies are left out, so a process that is killed but not yet reaped no longer counts as
        // live.
        if (status && status->state != 'Z')
            parents[pid] = status->parent;
    }
    // A breadth-first walk from script: found grows while it is scanned, so children come before
    // grandchildren. script itself is dropped at the end.
    std::vector<pid_t> found{m_script};
    for (size_t next = 0; next < found.size(); ++next)
        for (const auto &[pid, parent] : parents)
            if (parent == found[next])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

pid_t MinicomSession::findMinicom() const
{
    for (pid_t pid : descendants()) {
        std::optional<ProcessStatus> status = statusOf(pid);
        if (status && status->name == "minicom")
            return pid;
    }
    return -1;
}

pid_t MinicomSession::waitForStart(std::chrono::milliseconds deadline)
{
    auto end = Clock::now() + deadline;
    // Each round looks for minicom, drains output for up to 10 ms (which also paces the loop) and
    // reaps script without blocking.
    while (m_minicom < 0 && !m_status && Clock::now() < end) {
        m_minicom = findMinicom();
        pump(std::chrono::milliseconds(10));
        int status = 0;
        if (waitpid(m_script, &status, WNOHANG) == m_script)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // If script has already ended, the result is -1 even when minicom was seen.
    return m_status ? -1 : m_minicom;
}

std::optional<int> MinicomSession::waitForEnd(std::chrono::milliseconds deadline)
{
    auto end = Clock::now() + deadline;
    while (!m_status && Clock::now() < end) {
        pump(std::chrono::milliseconds(10));
        int status = 0;
        if (waitpid(m_script, &status, WNOHANG) == m_script)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (m_status)
        pump(std::chrono::milliseconds(0));
    return m_status;
}
