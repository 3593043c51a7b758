// PortControls: what kv17 adds around the four port buttons of the design.
// Each button's tooltip names the device its port maps to, where that mapping
// comes from, what the system knows of the device and whether the port is
// connected; a bar along the bottom of the connected port's button shows it
// at a glance without moving or resizing anything. Each button has a context
// menu (right click, the Menu key, Shift+F10) to choose the port's device and
// to switch automatic reconnection on or off. Used by Form1, which runs the
// port's button action once a device has been chosen.
#pragma once

#include <SerialLink.h>

#include <QHash>
#include <QObject>
#include <QString>

#include <array>

class QMenu;
class QPushButton;
class QWidget;

class PortControls final : public QObject
{
    Q_OBJECT

  public:
    enum class State { NotConnected, Connected, Lost, WaitingForDevice };

    PortControls(SerialLink &link, const std::array<QPushButton *, 4> &buttons,
                 QObject *parent = nullptr);

    // The state of port (0 to 3); at most one port is open, so every other
    // port is not connected.
    void setState(int port, State state);
    State state(int port) const { return port == m_port ? m_state : State::NotConnected; }

    // The tooltip of port's button as of now. Looking the device's
    // description up asks the system for every serial port, which takes tens
    // of milliseconds; without it the last description found is used.
    QString toolTip(int port, bool lookUpDescription = false);
    // The context menu of port's button, new each time; the caller owns it.
    QMenu *createMenu(int port, QWidget *parent);

    // Opens the device chooser for port; on OK saves the mapping and asks for
    // a connect (deviceChosen).
    void chooseDevice(int port);

  signals:
    // The user chose a new device for port and it was saved.
    void deviceChosen(int port);
    void reconnectAutomaticallyChanged(bool enabled);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    int portOf(QObject *button) const;
    void refresh(int port, bool lookUpDescription = false);
    void openMenu(int port, const QPoint &globalPosition);

    SerialLink &m_link;
    std::array<QPushButton *, 4> m_buttons;
    std::array<QWidget *, 4> m_markers{};
    // The port of the last connect and its state.
    int m_port = -1;
    State m_state = State::NotConnected;
    // Descriptions by device path, as last looked up.
    QHash<QString, QString> m_descriptions;
};
