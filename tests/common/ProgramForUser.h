// ProgramForUser: where another user can run a program of the build tree.
// Some tests run a program as nobody, since root passes by file permissions
// and by the port's exclusive claim. A build tree inside a folder closed to
// others (a clone in a folder made by mktemp -d) keeps nobody out; the program
// and the libraries it loads from beside it are then copied into a fresh
// folder under /tmp that all may read, and the copy goes with this object.
// Plain C++ and POSIX, for the GoogleTest link tests and the QtTest fault tests.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class ProgramForUser
{
  public:
    // The user runs `program` with `uid`, `gid` and no other groups, as
    // setpriv --clear-groups does; `libraries` are loaded from beside it, so a
    // copy takes them along. Needs root, like the switch of user itself.
    // Throws when the user can reach neither the program nor a copy of it.
    ProgramForUser(uid_t uid, gid_t gid, const std::string &program,
                   const std::vector<std::string> &libraries)
        : m_path(program)
    {
        if (reachable(uid, gid, program, libraries))
            return;

        namespace fs = std::filesystem;
        // Not TMPDIR: that may be as private as the build tree.
        std::string folder = "/tmp/kv17-for-user-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + folder);
        m_folder = folder;
        try {
            fs::permissions(m_folder, fs::perms(0755));
            std::vector<std::string> copies;
            for (const std::string &file : libraries)
                copies.push_back(copy(file));
            m_path = copy(program);
            if (!reachable(uid, gid, m_path, copies))
                throw std::runtime_error("user " + std::to_string(uid) + " can run neither " +
                                         program + " nor a copy of it in /tmp");
        } catch (...) {
            removeFolder();
            throw;
        }
    }
    ~ProgramForUser() { removeFolder(); }
    ProgramForUser(const ProgramForUser &) = delete;
    ProgramForUser &operator=(const ProgramForUser &) = delete;

    // The program to start as the user: the original or its copy.
    const std::string &path() const { return m_path; }
    bool copied() const { return !m_folder.empty(); }

    // True when the user may run `program` and read each of `libraries`,
    // through every folder on their paths.
    static bool reachable(uid_t uid, gid_t gid, const std::string &program,
                          const std::vector<std::string> &libraries)
    {
        // Ask the kernel as that user rather than reading the modes along the
        // paths, which would miss ACLs and mount options.
        std::vector<const char *> readable;
        for (const std::string &library : libraries)
            readable.push_back(library.c_str());
        const pid_t child = fork();
        if (child < 0)
            throw std::system_error(errno, std::generic_category(), "fork");
        if (child == 0) {
            bool ok = setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
                      setresuid(uid, uid, uid) == 0 && access(program.c_str(), X_OK) == 0;
            for (const char *library : readable)
                ok = ok && access(library, R_OK) == 0;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    std::string copy(const std::string &file) const
    {
        namespace fs = std::filesystem;
        const fs::path target = m_folder / fs::path(file).filename();
        fs::copy_file(file, target);
        fs::permissions(target, fs::perms(0755));
        return target.string();
    }

    void removeFolder()
    {
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }

    std::string m_path;
    std::filesystem::path m_folder;
};
