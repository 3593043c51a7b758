/*
 * Runs quarn-open-probe as a child whose three standard streams are pipes. It runs either directly
 * or, for nobody, through setpriv with nobody's real and effective IDs and no supplementary
 * groups. The constructor only spawns. readLine and finish drive pump, which polls standard output
 * and standard error together and appends what arrives until both close or the deadline passes.
 * finish closes standard input first, then drains, kills the probe if it is still writing, and
 * reaps it; run covers that whole life in one call.
 */
#include "probe_process.h"

#include <ProgramForUser.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char **environ;

namespace {

// The probe where nobody can run it: in place, or copied with libquarn.so out
// of a build tree closed to others. Made once and removed when the tests end.
const std::string &probeForNobody(const passwd &nobody)
{
    // A function-local static, built on the first call and destroyed at program exit; every later
    // call gets the same path, whatever passwd it is given.
    static const ProgramForUser probe(nobody.pw_uid, nobody.pw_gid, QUARN_OPEN_PROBE,
                                      {QUARN_LIBRARY_PATH});
    return probe.path();
}

std::vector<std::string> commandLine(ProbeProcess::User user,
                                     const std::vector<std::string> &arguments)
{
    if (user == ProbeProcess::User::Current) {
        std::vector<std::string> command{QUARN_OPEN_PROBE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        throw std::runtime_error("no user nobody");
    // --reuid and --regid set the real and effective user and group IDs, and --clear-groups drops
    // supplementary groups, so the probe keeps none of the test user's group access.
    std::vector<std::string> command{"setpriv",
                                     "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid),
                                     "--clear-groups",
                                     "--",
                                     probeForNobody(*nobody)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

} // namespace

ProbeProcess::ProbeProcess(User user, const std::vector<std::string> &arguments)
{
    std::vector<std::string> command = commandLine(user, arguments);
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; the copies dup2 makes at 0, 1 and 2 do
    // not carry the flag, so the child keeps those.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    int failed = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed in the parent, so end of file arrives on the output pipes once
    // the child's copies are gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_stdout_fd = out[0];
    m_stderr_fd = err[0];
    if (failed != 0) {
        m_pid = -1;
        for (int fd : {m_stdin, m_stdout_fd, m_stderr_fd})
            close(fd);
        throw std::runtime_error("cannot start " + command.front());
    }
}

ProbeProcess::~ProbeProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_stdin, m_stdout_fd, m_stderr_fd})
        if (fd >= 0)
            close(fd);
}

bool ProbeProcess::pump(std::chrono::steady_clock::time_point end)
{
    // poll ignores a descriptor of -1, so a closed stream drops out while the other is still
    // watched.
    pollfd pollers[2] = {{m_stdout_fd, POLLIN, 0}, {m_stderr_fd, POLLIN, 0}};
    if (m_stdout_fd < 0 && m_stderr_fd < 0)
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Returns false only once the deadline has passed; a poll that returns early with time left
    // gives true, so callers poll again.
    if (left.count() <= 0 || poll(pollers, 2, static_cast<int>(left.count())) <= 0)
        return std::chrono::steady_clock::now() < end;
    int *fds[2] = {&m_stdout_fd, &m_stderr_fd};
    std::string *texts[2] = {&m_stdout, &m_stderr};
    for (int i = 0; i < 2; ++i) {
        if (pollers[i].revents == 0)
            continue;
        char chunk[512];
        // A read of 0 (end of file) or an error closes that stream and marks it -1; once both are
        // -1, the next call returns false.
        ssize_t got = read(*fds[i], chunk, sizeof chunk);
        if (got > 0) {
            texts[i]->append(chunk, static_cast<size_t>(got));
        } else {
            close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

std::optional<std::string> ProbeProcess::readLine(std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // m_lineStart is the offset just after the last returned line, so no line is given twice
        // and m_stdout keeps all text for standardOutput.
        size_t newline = m_stdout.find('\n', m_lineStart);
        if (newline != std::string::npos) {
            std::string line = m_stdout.substr(m_lineStart, newline - m_lineStart);
            m_lineStart = newline + 1;
            return line;
        }
        if (!pump(end))
            return std::nullopt;
    }
}

int ProbeProcess::finish(std::chrono::milliseconds deadline)
{
    // Standard input is closed first, so the probe sees the end of its input before being waited
    // for.
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
    auto end = std::chrono::steady_clock::now() + deadline;
    while (pump(end)) {
    }
    if (m_pid > 0) {
        // A stream still open at the deadline means the probe has not finished; it is killed, so
        // the blocking waitpid cannot hang.
        if (m_stdout_fd >= 0 || m_stderr_fd >= 0)
            kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        // A probe ended by a signal gives -1.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m_status;
}

int ProbeProcess::run(User user, const std::vector<std::string> &arguments, std::string *out,
                      std::string *err)
{
    ProbeProcess probe(user, arguments);
    int status = probe.finish();
    if (out != nullptr)
        *out = probe.standardOutput();
    if (err != nullptr)
        *err = probe.standardError();
    return status;
}

std::string ProbeProcess::unavailable(User user)
{
    // Running as the current user needs no switch, so nothing can stand in its way.
    if (user == User::Current)
        return {};
    if (geteuid() != 0)
        return "the tests already run unprivileged and cannot switch to nobody";
    if (getpwnam("nobody") == nullptr)
        return "there is no user nobody";
    return {};
}
