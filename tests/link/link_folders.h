// ScratchFolder and LinkFolders: private folders for the files around a port,
// so that a test of libquarn.so reads no mapping of the machine's and leaves
// no lock file in the machine's lock folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the temporary folder, removed with everything in it.
// Open to all (0755), so that a probe run as nobody reaches what it holds.
class ScratchFolder
{
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::string &name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Points the library at a user's mapping file, a system mapping file and a lock
// folder of the test's own (XDG_CONFIG_HOME, QUARN_SYSTEM_CONFIG,
// QUARN_LOCK_DIR); the variables are unset again when it goes. None of the
// files exists at first; the lock folder does, writable for all as the
// machine's is.
class LinkFolders
{
  public:
    LinkFolders();
    ~LinkFolders();

    std::filesystem::path userFile() const;
    std::filesystem::path systemFile() const;
    std::filesystem::path lockFolder() const;
    const ScratchFolder &scratch() const { return m_scratch; }

    // Writes a whole file, creating its folder.
    static void write(const std::filesystem::path &file, const std::string &content);
    // The whole content of a file, or an empty text when there is none.
    static std::string read(const std::filesystem::path &file);
    // The names in a folder, sorted.
    static std::vector<std::string> names(const std::filesystem::path &folder);

  private:
    ScratchFolder m_scratch;
};
