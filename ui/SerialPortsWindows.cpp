// The serial ports on Windows: SetupAPI's list of the devices of the Ports
// class that have a COM port name, with the friendly name that Device Manager
// shows ("USB Serial Port (COM7)"), and a port opened once to check it.
#include "SerialPorts.h"

#include <QCollator>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>

namespace SerialPorts {

namespace {

// A registry or device property as text; empty when there is none.
QString textProperty(HDEVINFO devices, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                           reinterpret_cast<BYTE *>(buffer), sizeof buffer - sizeof(wchar_t),
                                           nullptr) ||
        type != REG_SZ)
        return {};
    return QString::fromWCharArray(buffer);
}

// The port's name ("COM7") from its device's hardware key.
QString portNameOf(HDEVINFO devices, SP_DEVINFO_DATA &device)
{
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool found = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                        reinterpret_cast<BYTE *>(name), &size) == ERROR_SUCCESS &&
                       type == REG_SZ;
    RegCloseKey(key);
    return found ? QString::fromWCharArray(name) : QString();
}

QString pathOf(const QString &portName)
{
    return QStringLiteral("\\\\.\\") + portName;
}

// "COM7" from \\.\COM7, COM7 or //./COM7; empty for anything else.
QString portNameIn(const QString &path)
{
    QString name = path;
    for (const QString &prefix : {QStringLiteral("\\\\.\\"), QStringLiteral("//./")}) {
        if (name.startsWith(prefix)) {
            name = name.mid(prefix.size());
            break;
        }
    }
    return name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/')) ? QString() : name;
}

} // namespace

QList<Port> available()
{
    QList<Port> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const QString name = portNameOf(devices, device);
        // Printer ports (LPT1) share the class.
        if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue;
        Port port;
        port.path = pathOf(name);
        port.systemPath = port.path;
        port.description = textProperty(devices, device, SPDRP_FRIENDLYNAME);
        if (port.description.isEmpty())
            port.description = textProperty(devices, device, SPDRP_DEVICEDESC);
        ports.append(port);
    }
    SetupDiDestroyDeviceInfoList(devices);
    // COM2 before COM10.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(ports.begin(), ports.end(),
              [&](const Port &a, const Port &b) { return numeric.compare(a.path, b.path) < 0; });
    return ports;
}

QString describe(const QString &path)
{
    const QString name = portNameIn(path);
    if (name.isEmpty())
        return {};
    for (const Port &port : available()) {
        if (portNameIn(port.path).compare(name, Qt::CaseInsensitive) == 0)
            return port.description;
    }
    return {};
}

QString withoutChoice(int port)
{
    return pathOf(QStringLiteral("COM%1").arg(port + 1));
}

QString whyNotOpen(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("No device was given: enter the port's name, such as \\\\.\\COM3.");
    const std::wstring wide = path.toStdWString();
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows gives a port to one program at a time: the right device,
        // only not free now.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return {};
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return QStringLiteral("%1 does not open: there is no such port.").arg(path);
        wchar_t *text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        const QString reason = text != nullptr ? QString::fromWCharArray(text).trimmed() : QString::number(error);
        LocalFree(text);
        return QStringLiteral("%1 does not open: %2").arg(path, reason);
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const bool serial = GetFileType(handle) == FILE_TYPE_CHAR && GetCommState(handle, &settings);
    CloseHandle(handle);
    if (!serial)
        return QStringLiteral("%1 is not a serial port.").arg(path);
    return {};
}

} // namespace SerialPorts
