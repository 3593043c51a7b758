/*
 * Keeps a symbolic link at a chosen path pointing at a target for this object's lifetime. create
 * records the path and target only when the link is in place, so remove and the destructor do
 * nothing for a link that was never made. remove clears the recorded path, so a second call does
 * nothing.
 */
#include "DeviceLink.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv17sim {

DeviceLink::~DeviceLink()
{
    remove();
}

bool DeviceLink::create(const std::string &path, const std::string &target, std::string &error)
{
    struct stat existing
    {
    };
    // lstat does not follow the link, so a link whose target is missing still counts as a symlink
    // and is replaced.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            error = "--link: " + path + " exists and is not a symbolic link; not replacing it";
            return false;
        }
    } else if (errno != ENOENT) {
        error = "--link: " + path + ": " + std::strerror(errno);
        return false;
    }

    // Made under a temporary name and renamed over the old link, so the path
    // never goes missing while it is replaced.
    const std::string temporary = path + ".kv17-sim." + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "--link: cannot create " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    m_path = path;
    m_target = target;
    return true;
}

void DeviceLink::remove()
{
    if (m_path.empty())
        return;
    char pointsTo[PATH_MAX];
    const ssize_t length = ::readlink(m_path.c_str(), pointsTo, sizeof pointsTo);
    // readlink does not add a terminator, so the returned length bounds the comparison; a link
    // that now points elsewhere is left in place.
    if (length >= 0 && std::string(pointsTo, static_cast<size_t>(length)) == m_target)
        ::unlink(m_path.c_str());
    m_path.clear();
}

} // namespace kv17sim
