/*
 * Gives each test a private folder tree and points the library at it through environment
 * variables. ScratchFolder makes a unique folder under the system temporary folder and removes it
 * recursively when it goes. LinkFolders holds one, makes a lock folder in it with mode 01777, and
 * sets XDG_CONFIG_HOME, QUARN_SYSTEM_CONFIG and QUARN_LOCK_DIR to paths inside it, unsetting them
 * again on destruction. The static helpers write, read and list files for the tests.
 */
#include "link_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real path afterwards; the folder
    // it makes is 0700, so chmod widens it for other users.
    if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make a scratch folder");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing, so the destructor never throws.
    std::filesystem::remove_all(m_path, ignored);
}

LinkFolders::LinkFolders()
{
    std::filesystem::create_directory(lockFolder());
    // 01777 is world-writable with the sticky bit, so any user can add lock files but only remove
    // their own.
    chmod(lockFolder().c_str(), 01777);
    setenv("XDG_CONFIG_HOME", (m_scratch / "config").c_str(), 1);
    setenv("QUARN_SYSTEM_CONFIG", systemFile().c_str(), 1);
    setenv("QUARN_LOCK_DIR", lockFolder().c_str(), 1);
}

LinkFolders::~LinkFolders()
{
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("QUARN_SYSTEM_CONFIG");
    unsetenv("QUARN_LOCK_DIR");
}

std::filesystem::path LinkFolders::userFile() const
{
    return m_scratch / "config/quarn/ports.conf";
}

std::filesystem::path LinkFolders::systemFile() const
{
    return m_scratch / "etc/quarn/ports.conf";
}

std::filesystem::path LinkFolders::lockFolder() const
{
    return m_scratch / "lock";
}

void LinkFolders::write(const std::filesystem::path &file, const std::string &content)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string LinkFolders::read(const std::filesystem::path &file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::vector<std::string> LinkFolders::names(const std::filesystem::path &folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}
