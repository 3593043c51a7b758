// SerialPorts: what the system knows of the serial ports on this machine,
// for the port buttons' tooltips and the device chooser: through Qt
// SerialPort's port list on POSIX systems (SerialPortsPosix.cpp), through
// SetupAPI's with the ports' friendly names on Windows
// (SerialPortsWindows.cpp). Only names and descriptions: every byte still goes
// through the link library.
#pragma once

#include <QList>
#include <QString>

namespace SerialPorts {

struct Port
{
    QString path;        // the stable /dev/serial/by-id/ name where there is one; \\.\COM7
    QString systemPath;  // the device itself, e.g. /dev/ttyUSB0; \\.\COM7
    QString description; // one line: description, manufacturer, serial, USB ids;
                         // on Windows the friendly name, "USB Serial Port (COM7)"
};

// The serial ports found now, in the order of their paths.
QList<Port> available();

// The description of the port that path (a device or a link to one) is, or
// an empty text when the system knows nothing of it (a pseudo-terminal, a
// device that is not there).
QString describe(const QString &path);

// What a port uses when no device of the user's own is chosen for it (port
// 0 is COM1), for the chooser's empty field.
QString withoutChoice(int port);

// Why path cannot serve as a port's device, or an empty text when it can:
// it opens for reading and writing and is a terminal, but neither /dev/tty
// nor /dev/ptmx. A device that is there but busy (another program holds it)
// passes: it is the right device, only not free now. The device is opened
// and closed again at once, without becoming the caller's terminal.
QString whyNotOpen(const QString &path);

} // namespace SerialPorts
