// The port's device and its line on POSIX systems: the device node by file
// system and inode, and the descriptor watched for reading.
#include "PortWatch.h"

#include <QSocketNotifier>

#include <sys/stat.h>
#include <unistd.h>

namespace kv17::PortWatch {

const bool kRetryDeviceThatStays = false;
const bool kFullReadOnArrival = true;

std::optional<std::string> identityOf(const std::string &path)
{
    struct stat status
    {
    };
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// A device node appears before udev has given it its group and mode; waiting
// until it is open to us for reading and writing keeps the reconnect from
// failing on that.
bool isPresent(const std::string &path)
{
    return !path.empty() && ::access(path.c_str(), R_OK | W_OK) == 0;
}

QObject *watchArrivals(int handle, QObject *parent, std::function<void()> arrived)
{
    auto *notifier =
        new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent,
                     [arrived = std::move(arrived)] { arrived(); });
    return notifier;
}

} // namespace kv17::PortWatch
