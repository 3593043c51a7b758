// DeviceChooser: the dialog "Device for COMn". It lists the serial ports the
// system knows, by their stable /dev/serial/by-id/ names where they have one,
// with their descriptions, and has a field for any other path (a
// pseudo-terminal, a link of one's own). The current mapping is preselected.
// Opened by PortControls, which saves the choice.
#pragma once

#include "SerialPorts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;

class DeviceChooser final : public QDialog
{
    Q_OBJECT

  public:
    // port: 0 to 3. overriddenBy: the environment variable that maps the port
    // and so wins over whatever is chosen here, or empty.
    DeviceChooser(int port, const QString &currentDevice, const QList<SerialPorts::Port> &ports,
                  const QString &overriddenBy, QWidget *parent = nullptr);

    // The path in the field, without blanks around it; empty for the default.
    QString devicePath() const;

  private:
    QListWidget *m_list;
    QLineEdit *m_path;
};
