// The serial ports on POSIX systems: Qt SerialPort's list, with udev's stable
// by-id names, and the device opened as a terminal to check it.
#include "SerialPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace SerialPorts {

namespace {

// Where udev keeps a name per adapter that stays the same from one plug-in to
// the next, unlike ttyUSB0.
const char *const kByIdFolder = "/dev/serial/by-id";

// Joins what Qt knows, comma-separated, skipping empty parts; the manufacturer is left out when it
// repeats the description. Each USB id is padded to four hex digits, so vendor 0x1a and product
// 0x2b give "USB 001a:002b".
QString describe(const QSerialPortInfo &info)
{
    QStringList parts;
    if (!info.description().isEmpty())
        parts << info.description();
    if (!info.manufacturer().isEmpty() && info.manufacturer() != info.description())
        parts << info.manufacturer();
    if (!info.serialNumber().isEmpty())
        parts << QStringLiteral("serial number %1").arg(info.serialNumber());
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        parts << QStringLiteral("USB %1:%2")
                     .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                     .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral(", "));
}

// The by-id names, each with the device it points to.
QList<std::pair<QString, QString>> byIdNames()
{
    QList<std::pair<QString, QString>> names;
    const QDir folder(QString::fromLatin1(kByIdFolder));
    // System is included because each entry resolves to a character device, not a regular file.
    for (const QFileInfo &entry : folder.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        const QString target = entry.canonicalFilePath();
        // A dangling link resolves to an empty path and is skipped.
        if (!target.isEmpty())
            names.append({entry.absoluteFilePath(), target});
    }
    return names;
}

} // namespace

QList<Port> available()
{
    // Read once, so every port is matched against the same list.
    const auto stableNames = byIdNames();
    QList<Port> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        Port port;
        port.systemPath = info.systemLocation();
        port.path = port.systemPath;
        // The by-id target is the canonical device path, so it can be compared directly with
        // systemLocation, such as /dev/ttyUSB0; a port without a link keeps its device path.
        const auto stable =
            std::find_if(stableNames.begin(), stableNames.end(),
                         [&](const auto &name) { return name.second == port.systemPath; });
        if (stable != stableNames.end())
            port.path = stable->first;
        port.description = describe(info);
        ports.append(port);
    }
    // Sorted by the shown path, so by-id names ("/dev/serial/…") come before plain "/dev/tty…"
    // nodes.
    std::sort(ports.begin(), ports.end(),
              [](const Port &a, const Port &b) { return a.path < b.path; });
    return ports;
}

QString describe(const QString &path)
{
    // Links are resolved, so a by-id name and its device find the same port; a path that does not
    // exist resolves to empty and gets no description.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {};
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (info.systemLocation() == device)
            return describe(info);
    }
    return {};
}

} // namespace SerialPorts

namespace SerialPorts {

QString withoutChoice(int port)
{
    return QStringLiteral("the system's, else /dev/ttyS%1").arg(port);
}

QString whyNotOpen(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("No device was given: enter the path of the port's device.");
    const QByteArray encoded = QFile::encodeName(path);
    int fd;
    // Retried only when a signal interrupts the open. O_NONBLOCK keeps the open from waiting for a
    // modem's carrier.
    do
        fd = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EBUSY)
            return {};
        return QStringLiteral("%1 does not open: %2.")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat status
    {
    };
    // The status is read before close because st_rdev is checked below; a regular file or pipe
    // fails S_ISCHR, and a character device that is no terminal fails isatty.
    const bool terminal = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal)
        return QStringLiteral("%1 is not a terminal device, so it is no serial port.").arg(path);
    // The pseudo-terminal multiplexer and the program's own terminal.
    if (major(status.st_rdev) == 5 && (minor(status.st_rdev) == 0 || minor(status.st_rdev) == 2))
        return QStringLiteral("%1 is no serial line.").arg(path);
    return {};
}

} // namespace SerialPorts
