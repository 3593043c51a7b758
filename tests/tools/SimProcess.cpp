/*
 * Runs the simulator binary at KV17_SIM_PATH with posix_spawn, linking three close-on-exec pipes
 * to its standard input, output and error; the parent keeps the other ends. Commands go out as
 * lines on the input pipe. readLine and readErrorLine share nextLine, which keeps any unread text
 * in a buffer per stream so a later call gets the rest. waitExit polls a pidfd against a deadline.
 * The destructor kills and reaps a child whose exit was not seen, then closes every descriptor
 * that is still open.
 */
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A past deadline gives 0 and not a negative number, because poll treats a negative timeout as
// waiting forever.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Reads from fd into buffer until it holds a full line or the deadline passes.
std::optional<std::string> nextLine(int fd, std::string &buffer, std::chrono::milliseconds timeout)
{
    // A line already in the buffer is returned without polling. On timeout, end of file or a read
    // error, any partial line stays in the buffer.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        pollfd entry{fd, POLLIN, 0};
        if (fd < 0 || poll(&entry, 1, millisecondsLeft(deadline)) <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(count));
    }
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string> &arguments)
{
    // A simulator that has died must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);

    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions below give the
    // child its descriptors 0, 1 and 2 without that flag.
    int input[2], output[2], errors[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
        pipe2(errors, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot create pipes";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);

    // argv points into words, so words must outlive the posix_spawn call.
    std::vector<std::string> words{KV17_SIM_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const int result = posix_spawn(&m_pid, KV17_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here means output reads see end of file once the child exits, and
    // the child sees end of input once m_input is closed.
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    m_input = input[1];
    m_output = output[0];
    m_errors = errors[0];
    if (result != 0) {
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << KV17_SIM_PATH;
        return;
    }
    // If pidfd_open fails, m_pidFd is -1 and waitExit returns nothing.
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
}

SimProcess::~SimProcess()
{
    // Only a child whose exit has not been collected is killed. waitpid then reaps it.
    if (m_pid > 0 && !m_exitStatus) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_pidFd, m_input, m_output, m_errors}) {
        if (fd >= 0)
            close(fd);
    }
}

std::optional<std::string> SimProcess::devicePath()
{
    // A failed first read leaves m_devicePath empty, so the next call tries readLine again.
    if (!m_devicePath)
        m_devicePath = readLine();
    return m_devicePath;
}

void SimProcess::command(const std::string &line)
{
    const std::string text = line + "\n";
    // With SIGPIPE ignored, writing to a simulator that has exited fails here instead of ending
    // the test process. ASSERT only returns from this method.
    ASSERT_EQ(write(m_input, text.data(), text.size()), static_cast<ssize_t>(text.size()))
        << "the simulator no longer reads commands";
}

void SimProcess::closeInput()
{
    close(m_input);
    m_input = -1;
}

std::optional<std::string> SimProcess::readLine(std::chrono::milliseconds timeout)
{
    return nextLine(m_output, m_outputBuffer, timeout);
}

std::optional<std::string> SimProcess::readErrorLine(std::chrono::milliseconds timeout)
{
    return nextLine(m_errors, m_errorBuffer, timeout);
}

// Reads until end of file, a read error or the deadline. It returns all buffered error text,
// including what readErrorLine left unread, and empties the buffer.
std::string SimProcess::readAllErrors(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (m_errors >= 0) {
        pollfd entry{m_errors, POLLIN, 0};
        if (poll(&entry, 1, millisecondsLeft(deadline)) <= 0)
            break;
        char chunk[512];
        const ssize_t count = read(m_errors, chunk, sizeof chunk);
        if (count <= 0)
            break;
        m_errorBuffer.append(chunk, static_cast<size_t>(count));
    }
    return std::exchange(m_errorBuffer, {});
}

std::string SimProcess::state()
{
    command("state");
    // The answer is simply the next output line, so any earlier output lines must have been read
    // first.
    return readLine().value_or("(no answer to state)");
}

void SimProcess::signal(int number)
{
    if (m_pid > 0)
        kill(m_pid, number);
}

std::optional<int> SimProcess::waitExit(std::chrono::milliseconds timeout)
{
    // A status already collected is returned again. A timeout of 0 only checks whether the child
    // has ended.
    if (m_exitStatus || m_pid <= 0)
        return m_exitStatus;
    pollfd entry{m_pidFd, POLLIN, 0};
    if (m_pidFd < 0 || poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    int status = 0;
    if (waitpid(m_pid, &status, 0) != m_pid)
        return std::nullopt;
    // For example, a child killed by SIGKILL (9) reads as 137.
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exitStatus;
}
