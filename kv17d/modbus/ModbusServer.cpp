#include "ModbusServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>

namespace kv17d {

namespace {

// The MBAP header: transaction id, protocol id (0 for Modbus), the length of
// what follows (the unit id and the PDU), the unit id.
constexpr int kHeaderSize = 7;
// A PDU holds at most 253 bytes, so the length field is 2 (a function code
// alone) to 254.
constexpr int kMinLength = 2;
constexpr int kMaxLength = 254;
constexpr int kMaxFrame = 6 + kMaxLength;
constexpr int kBroadcastUnit = 0;
constexpr int kAnyUnit = 255;
constexpr std::chrono::milliseconds kIdleCheckInterval{1000};
// Answers held for a client that sends requests but does not read the
// answers, once the system's own socket buffers are full.
constexpr qint64 kMaxUnsent = 64 * 1024;

int word(const QByteArray &bytes, int at)
{
    return (static_cast<int>(static_cast<quint8>(bytes[at])) << 8) |
           static_cast<quint8>(bytes[at + 1]);
}

} // namespace

class ModbusServer::Observer final : public QModbusTcpConnectionObserver
{
  public:
    explicit Observer(ModbusServer &server) : m_server(server) {}
    bool acceptNewConnection(QTcpSocket *socket) override
    {
        return m_server.acceptNewConnection(socket);
    }

  private:
    ModbusServer &m_server;
};

ModbusServer::ModbusServer(const ModbusSettings &settings, const RegisterMap &map, QObject *parent)
    : QModbusTcpServer(parent), m_settings(settings), m_map(map)
{
    // Qt reads the address and port as a URL: an IPv6 address goes in
    // brackets, or it listens on 0.0.0.0 instead (checked in start()).
    const QString host = QString::fromStdString(settings.host);
    setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                           host.contains(':') ? "[" + host + "]" : host);
    setConnectionParameter(QModbusDevice::NetworkPortParameter, settings.port);
    setServerAddress(settings.unit);
    installConnectionObserver(new Observer(*this));
    m_idleCheck.setInterval(kIdleCheckInterval);
    connect(&m_idleCheck, &QTimer::timeout, this, &ModbusServer::closeIdleConnections);
}

ModbusServer::~ModbusServer()
{
    stop();
}

QString ModbusServer::address() const
{
    const QString host = QString::fromStdString(m_settings.host);
    return (host.contains(':') ? "[" + host + "]" : host) + ":" + QString::number(m_settings.port);
}

bool ModbusServer::start(QString &error)
{
    if (!connectDevice() || state() != QModbusDevice::ConnectedState) {
        error = "cannot listen for Modbus TCP on " + address() + ": " + errorString();
        return false;
    }
    // Never a server on another address than the one asked for.
    const QTcpServer *listening = findChild<QTcpServer *>();
    if (listening == nullptr ||
        listening->serverAddress() != QHostAddress(QString::fromStdString(m_settings.host)) ||
        listening->serverPort() != m_settings.port) {
        const QString actual = listening == nullptr ? "nothing"
                                                    : listening->serverAddress().toString() + ":" +
                                                          QString::number(listening->serverPort());
        disconnectDevice();
        error = "cannot listen for Modbus TCP on " + address() + ": Qt listened on " + actual;
        return false;
    }
    m_idleCheck.start();
    return true;
}

void ModbusServer::stop()
{
    m_idleCheck.stop();
    if (state() != QModbusDevice::UnconnectedState)
        disconnectDevice();
}

bool ModbusServer::acceptNewConnection(QTcpSocket *socket)
{
    if (static_cast<int>(m_connections.size()) >= m_settings.maxClients) {
        // Room for the newcomer: the connection that asked nothing for the
        // longest goes, as the Modbus TCP implementation guide advises.
        auto oldest = m_connections.begin();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->second.lastActive < oldest->second.lastActive)
                oldest = it;
        }
        closeConnection(oldest->first, "the least recently active of " +
                                           QString::number(m_settings.maxClients) +
                                           " connections, closed for a new one");
    }
    m_connections[socket] = Connection{socket, {}, Clock::now()};
    // Each answer is one small write: sent at once, not held for the
    // client's acknowledgement of the one before.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Connected before Qt's own reader, so that this class reads first.
    connect(socket, &QTcpSocket::readyRead, &m_socketSignals,
            [this, socket] { bytesArrived(socket); });
    connect(socket, &QTcpSocket::disconnected, &m_socketSignals,
            [this, socket] { m_connections.erase(socket); });
    connect(socket, &QObject::destroyed, &m_socketSignals,
            [this, socket] { m_connections.erase(socket); });
    return true;
}

void ModbusServer::bytesArrived(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    // Every byte is taken here, so Qt's own reader, which runs next, finds
    // none (see the header). At most one frame is held.
    while (socket->bytesAvailable() > 0) {
        connection.pending += socket->read(kMaxFrame - connection.pending.size());
        while (connection.pending.size() >= kHeaderSize) {
            const int protocol = word(connection.pending, 2);
            const int length = word(connection.pending, 4);
            if (protocol != 0 || length < kMinLength || length > kMaxLength) {
                closeConnection(socket, protocol != 0
                                            ? "closed a connection that sent protocol id " +
                                                  QString::number(protocol) + ", not Modbus"
                                            : "closed a connection that sent a frame length of " +
                                                  QString::number(length));
                return;
            }
            if (connection.pending.size() < 6 + length)
                break;
            if (socket->bytesToWrite() > kMaxUnsent) {
                closeConnection(socket, "closed a connection that does not read its answers");
                return;
            }
            const QByteArray frame = connection.pending.left(6 + length);
            connection.pending.remove(0, 6 + length);
            connection.lastActive = Clock::now();
            answer(*socket, frame);
        }
    }
}

void ModbusServer::answer(QTcpSocket &socket, const QByteArray &frame)
{
    const auto unit = static_cast<quint8>(frame[6]);
    const auto function = static_cast<QModbusPdu::FunctionCode>(static_cast<quint8>(frame[7]));
    const QModbusRequest request(function, frame.mid(kHeaderSize + 1));
    const QModbusResponse response =
        unit == m_settings.unit || unit == kBroadcastUnit || unit == kAnyUnit
            ? processRequest(request)
            : QModbusExceptionResponse(function, QModbusPdu::GatewayPathUnavailable);
    const QByteArray data = response.data();
    QByteArray reply = frame.left(4); // the transaction id and protocol id 0, as they came
    const int length = static_cast<int>(data.size()) + 2;
    reply.append(static_cast<char>(length >> 8));
    reply.append(static_cast<char>(length & 0xff));
    reply.append(static_cast<char>(unit));
    // Qt keeps an exception's function code without its exception bit.
    reply.append(static_cast<char>(static_cast<quint8>(response.functionCode()) |
                                   (response.isException() ? 0x80 : 0)));
    reply.append(data);
    socket.write(reply);
}

void ModbusServer::closeConnection(QTcpSocket *socket, const QString &why)
{
    m_connections.erase(socket);
    emit note(why + " (" + socket->peerAddress().toString() + ")");
    // Nothing of what it sent is left for Qt's reader to answer; the socket
    // is closed once Qt's handling of this read has returned.
    socket->readAll();
    QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
}

void ModbusServer::closeIdleConnections()
{
    const Clock::time_point limit =
        Clock::now() - std::chrono::seconds(m_settings.idleTimeoutSeconds);
    std::vector<QTcpSocket *> idle;
    for (const auto &[socket, connection] : m_connections) {
        if (connection.lastActive < limit)
            idle.push_back(socket);
    }
    for (QTcpSocket *socket : idle)
        closeConnection(socket, "closed a connection idle for " +
                                    QString::number(m_settings.idleTimeoutSeconds) + " s");
}

QModbusResponse ModbusServer::processRequest(const QModbusPdu &request)
{
    return m_map.answer(request);
}

} // namespace kv17d
