// DeviceLink: the --link symlink that gives the simulator's terminal a stable
// name (e.g. for QUARN_COM1) across runs. Removed again when this goes away.
#pragma once

#include <string>

namespace kv17sim {

class DeviceLink
{
  public:
    DeviceLink() = default;
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Points path at target. A symlink already there is replaced; any other
    // kind of file is left alone and the call fails with the reason in error.
    bool create(const std::string &path, const std::string &target, std::string &error);

    // Removes the link, unless it no longer points at our target (another
    // simulator may have taken the name over since).
    void remove();

  private:
    std::string m_path;
    std::string m_target;
};

} // namespace kv17sim
