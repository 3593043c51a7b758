// ModbusServer: kv17d's read-only Modbus TCP server, Qt's QModbusTcpServer
// (qt6-serialbus) in kv17d's event loop, with the register map answering
// every request. Qt listens, accepts and tells of each connection; its
// request and response types carry every PDU. The MBAP frames (a 7-byte
// header) are read here, not by Qt 6.4's own reader, which answers only the
// configured unit id and drops 0 and 255 without a word (pymodbus and some
// HMIs would wait out their time-out), takes any protocol id, loses the
// frame boundaries after a length of 0, answers a function it does not know
// with function code 0x80 instead of the request's, and waits on garbage.
// Here each connection's bytes are held until a whole frame is in (at most
// one frame), each request is answered at once with its transaction id, and
// what a server open to a plant network needs is added: a wrong protocol id
// or an impossible length closes the connection; the configured unit id, 0
// and 255 are answered alike, any other gets exception 0x0A; at most
// max_clients connections (a new one closes the least recently active); a
// connection without a whole request for idle_timeout is closed. It never
// reads the port: all it shows comes from the engine.
#pragma once

#include "DaemonConfig.h"
#include "RegisterMap.h"

#include <QModbusTcpConnectionObserver>
#include <QModbusTcpServer>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>

class QTcpSocket;

namespace kv17d {

class ModbusServer final : public QModbusTcpServer
{
    Q_OBJECT

  public:
    ModbusServer(const ModbusSettings &settings, const RegisterMap &map, QObject *parent = nullptr);
    ~ModbusServer() override;

    // Listens on the configured address; false with the reason when it cannot.
    bool start(QString &error);
    void stop();
    // "127.0.0.1:502", "[::1]:1502".
    QString address() const;
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

  signals:
    // A line for the log: a connection closed for what it sent, or to make room.
    void note(const QString &text);

  protected:
    // Every request that passed the framing and the unit id.
    QModbusResponse processRequest(const QModbusPdu &request) override;

  private:
    using Clock = std::chrono::steady_clock;
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        // The bytes of the frame not yet whole (at most one frame: 260 bytes).
        QByteArray pending;
        Clock::time_point lastActive;
    };

    // Qt's server owns its observer and deletes it with itself.
    class Observer;
    bool acceptNewConnection(QTcpSocket *socket);
    void bytesArrived(QTcpSocket *socket);
    void answer(QTcpSocket &socket, const QByteArray &frame);
    void closeConnection(QTcpSocket *socket, const QString &why);
    void closeIdleConnections();

    const ModbusSettings &m_settings;
    const RegisterMap &m_map;
    std::map<QTcpSocket *, Connection> m_connections;
    // The context of every connection to a socket's signals: destroyed
    // before the map, so that Qt's end of the sockets (in the base class's
    // destructor) reaches none of them.
    QObject m_socketSignals;
    QTimer m_idleCheck;
};

} // namespace kv17d
