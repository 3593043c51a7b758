// PortControls: what kv17 adds around the four port buttons of the design.
// Each button's tooltip names the device its port maps to, where that mapping
// comes from, what the system knows of the device and whether the port is
// connected; a bar along the bottom of the connected port's button shows it
// at a glance without moving or resizing anything. Each button has a context
// menu (right click, the Menu key, Shift+F10) to choose the port's device and
// to switch automatic reconnection on or off. Used by Form1, which runs the
// port's button action once a device has been chosen. The port's state is the
// engine's (PortSession); this only renders it.
#pragma once

#include <PortSession.h>
#include <SerialLink.h>

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QMenu;
class QPushButton;
class QWidget;

class PortControls final : public QObject
{
    Q_OBJECT

  public:
    using State = kv17::PortSession::State;
    // Shows a message modally: the window's one way of telling the user of a
    // failure.
    using MessagePresenter =
        std::function<void(QWidget *parent, const QString &text, const QString &details)>;

    PortControls(SerialLink &link, kv17::PortSession &session,
                 const std::array<QPushButton *, 4> &buttons, MessagePresenter showMessage,
                 QObject *parent = nullptr);

    // The state of port (0 to 3) as the session has it; at most one port is
    // open, so every other port is not connected.
    State state(int port) const;

    // The tooltip of port's button as of now. Looking the device's
    // description up asks the system for every serial port, which takes tens
    // of milliseconds; without it the last description found is used.
    QString toolTip(int port, bool lookUpDescription = false);
    // The context menu of port's button, new each time; the caller owns it.
    QMenu *createMenu(int port, QWidget *parent);

    // Opens the device chooser for port; on OK tries the device, and only
    // when it opens saves the mapping and asks for a connect (deviceChosen).
    // A path that does not open leaves the mapping as it was, and says why.
    void chooseDevice(int port);

  signals:
    // The user chose a new device for port and it was saved.
    void deviceChosen(int port);
    void reconnectAutomaticallyChanged(bool enabled);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    int portOf(QObject *button) const;
    void refreshAll();
    void refresh(int port, bool lookUpDescription = false);
    void openMenu(int port, const QPoint &globalPosition);

    SerialLink &m_link;
    kv17::PortSession &m_session;
    std::array<QPushButton *, 4> m_buttons;
    MessagePresenter m_showMessage;
    std::array<QWidget *, 4> m_markers{};
    // Descriptions by device path, as last looked up.
    QHash<QString, QString> m_descriptions;
};
