// Helpers of the lock file tests: a lock file's content, a live process to
// stand for a holder, the PID of one that has ended, a file's age, a user's name.
#pragma once

#include "link_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

// A lock file's content for a PID: ten characters and a newline.
inline std::string lockText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

// A program that runs until this goes away, to stand for a live lock holder;
// with a path, it holds that file open (as its standard input).
class LiveProcess
{
  public:
    explicit LiveProcess(const std::string &held = {})
    {
        char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("60"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!held.empty())
            posix_spawn_file_actions_addopen(&actions, 0, held.c_str(), O_RDONLY | O_NOCTTY, 0);
        int failed = posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            m_pid = -1;
            return;
        }
        // Until it has started sleep, the child bears this program's name.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (LinkFolders::read("/proc/" + std::to_string(m_pid) + "/comm") != "sleep\n" &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LiveProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    LiveProcess(const LiveProcess &) = delete;
    LiveProcess &operator=(const LiveProcess &) = delete;
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
};

// The PID of a process that has ended.
inline pid_t endedProcess()
{
    pid_t pid = -1;
    char *argv[] = {const_cast<char *>("true"), nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
        return -1;
    waitpid(pid, nullptr, 0);
    return pid;
}

// Sets a file's times to age ago.
inline bool makeOld(const std::string &file, std::chrono::seconds age)
{
    const timespec written = {time(nullptr) - age.count(), 0};
    const timespec times[2] = {written, written};
    return utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A user's name as the library's messages give it.
inline std::string userName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : "UID " + std::to_string(uid);
}
