// Reconnector: waits for the device of a port whose link was lost to come
// back, when the user asked for that ("Reconnect automatically", off by
// default), and then says so; Form1 runs the port's button action. It looks
// once a second, which costs nothing, instead of spinning.
//
// The setting is kept with QSettings (organisation and application "kv17",
// key reconnect/automatic, a bool), so an administrator can preset it.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTimer;

class Reconnector final : public QObject
{
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kCheckInterval{1000};

    // Says which device a port maps to now (the mapping may change while
    // waiting); tests pass their own.
    using DeviceOfPort = std::function<QString(int port)>;

    explicit Reconnector(DeviceOfPort deviceOfPort, QObject *parent = nullptr);

    static bool isEnabled();
    static void setEnabled(bool enabled);

    // Starts waiting for port's device (port 0 to 3) to come back; a wait for
    // another port ends. Back means present again as another device node than
    // the one that was lost (a replugged adapter gets a new node, a restarted
    // peer a new terminal), so that a device that never went away is not
    // reconnected to again and again.
    void waitFor(int port);
    void stop();

    bool isWaiting() const;
    int port() const { return m_port; }

  signals:
    // The device is back: time to connect to port again. The wait has ended.
    void deviceBack(int port);

  private:
    // Whether a device is there and usable: present (a link to it included)
    // and open to this user for reading and writing.
    static bool isPresent(const QString &device);

    // The device node a path leads to, by file system and inode.
    using NodeIdentity = std::optional<std::pair<unsigned long, unsigned long>>;
    static NodeIdentity identityOf(const QString &device);

    void check();

    DeviceOfPort m_deviceOfPort;
    QTimer *m_timer;
    int m_port = -1;
    NodeIdentity m_lostNode;
};
