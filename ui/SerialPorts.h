// SerialPorts: what the system knows of the serial ports on this machine,
// through Qt SerialPort's port list, for the port buttons' tooltips and the
// device chooser. Only names and descriptions: every byte still goes through
// the link library.
#pragma once

#include <QList>
#include <QString>

namespace SerialPorts {

struct Port
{
    QString path;        // the stable /dev/serial/by-id/ name where there is one
    QString systemPath;  // the device itself, e.g. /dev/ttyUSB0
    QString description; // one line: description, manufacturer, serial, USB ids
};

// The serial ports found now, in the order of their paths.
QList<Port> available();

// The description of the port that path (a device or a link to one) is, or
// an empty text when the system knows nothing of it (a pseudo-terminal, a
// device that is not there).
QString describe(const QString &path);

// Why path cannot serve as a port's device, or an empty text when it can:
// it opens for reading and writing and is a terminal, but neither /dev/tty
// nor /dev/ptmx. A device that is there but busy (another program holds it)
// passes: it is the right device, only not free now. The device is opened
// and closed again at once, without becoming the caller's terminal.
QString whyNotOpen(const QString &path);

} // namespace SerialPorts
