/*
 * Starts a program with its standard input and output on pipes, reads its output as lines without
 * blocking, and waits for it or ends it under deadlines. The constructor forks and keeps the
 * parent's ends of both pipes, which write and readLines then use. wait keeps the exit status once
 * it has reaped the process, so later calls to wait and stop return at once. The destructor stops
 * the process before closing its pipes.
 */
#include "Child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hwhost {

Child::Child(const std::vector<std::string> &arguments, const std::string &errorFile)
{
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC means no other program started later inherits these ends. Only the dup2 copies on
    // the child's standard streams survive exec, so closing m_input gives the child end of file.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    // Taken before fork so that the child can tell whether the parent died before prctl ran. If it
    // did, getppid differs and no death signal would ever come, so the child exits.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        if (!errorFile.empty()) {
            const int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (errors >= 0)
                dup2(errors, STDERR_FILENO);
        }
        // The driver blocks the ending signals to take them in its loop.
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives fork and exec. Without this, the SIGTERM that stop sends would
        // stay blocked, and only SIGKILL could end the child.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        // execvp searches PATH and returns only on failure. The resulting 127 reaches wait as the
        // exit status.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_input = toChild[1];
    m_output = fromChild[0];
    // Non-blocking, so readLines returns when the pipe is empty: read then fails with EAGAIN.
    fcntl(m_output, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    stop(std::chrono::seconds(2));
    if (m_input >= 0)
        close(m_input);
    if (m_output >= 0)
        close(m_output);
}

bool Child::write(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(m_input, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool Child::readLines(std::vector<std::string> &lines)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Any other error, EAGAIN included, ends this round. Lines already complete stay in lines;
        // an unfinished tail stays in m_pending.
        if (got < 0)
            return true; // nothing more for now
        // End of file: text left without a newline is passed on as a last line.
        if (got == 0) {
            if (!m_pending.empty())
                lines.push_back(std::move(m_pending));
            m_pending.clear();
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(got));
        size_t newline;
        while ((newline = m_pending.find('\n')) != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            // The serial console ends lines with "\r\n"; only "\n" is split on.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            m_pending.erase(0, newline + 1);
        }
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout)
{
    // Without a process, m_status stays empty, so this returns nothing at once.
    if (m_status || m_pid <= 0)
        return m_status;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // A process killed by SIGKILL (9) gives 128 + 9 = 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (done < 0 && errno != EINTR)
            return m_status = -1;
        if (Clock::now() >= deadline)
            return std::nullopt;
        // poll with no descriptors just sleeps 10 ms between checks.
        poll(nullptr, 0, 10);
    }
}

void Child::stop(std::chrono::milliseconds grace)
{
    if (m_pid <= 0 || m_status)
        return;
    kill(m_pid, SIGTERM);
    if (!wait(grace)) {
        kill(m_pid, SIGKILL);
        wait(kKillWait);
    }
}

} // namespace hwhost
