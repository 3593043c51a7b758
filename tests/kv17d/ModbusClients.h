// The Modbus clients of kv17d's tests: Debian's mbpoll and pymodbus, two
// independent readers, and a raw socket for what no well-behaved client
// sends (bad frames, a byte at a time, many requests back to back).
#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <optional>

namespace kv17dtest {

// What a read got: the values, or the exception code, or neither (an error).
struct ModbusRead
{
    QList<int> values;
    int exception = 0;
    QString error;

    bool operator==(const ModbusRead &other) const = default;
};

inline QString text(const QList<int> &values)
{
    QString text;
    for (const int value : values)
        text += QString::number(value) + " ";
    return text.trimmed();
}

// pymodbus: table "discrete" or "registers", a 0-based PDU address.
inline ModbusRead pymodbusRead(int port, const QString &table, int address, int count, int unit = 0,
                               const QString &host = "127.0.0.1")
{
    QProcess process;
    // Debian's own Python, which has Debian's pymodbus.
    process.start("/usr/bin/python3",
                  {QStringLiteral(KV17_MODBUS_READ_SCRIPT), QString::number(port), table,
                   QString::number(address), QString::number(count), QString::number(unit), host});
    ModbusRead read;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        read.error = "pymodbus did not finish";
        return read;
    }
    const QJsonObject answer = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    for (const QJsonValue &value : answer["values"].toArray())
        read.values << value.toInt();
    read.exception = answer["exception"].toInt();
    read.error = answer["error"].toString();
    if (answer.isEmpty())
        read.error = QString::fromLocal8Bit(process.readAllStandardError());
    return read;
}

// mbpoll: type 1 discrete inputs, 3 input registers; reference 1-based.
inline ModbusRead mbpollRead(int port, int type, int reference, int count, int unit = 1)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("mbpoll", {"-m", "tcp", "-p", QString::number(port), "-a", QString::number(unit),
                             "-t", QString::number(type), "-r", QString::number(reference), "-c",
                             QString::number(count), "-1", "-o", "5", "127.0.0.1"});
    ModbusRead read;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        read.error = "mbpoll did not finish";
        return read;
    }
    const QString output = QString::fromLocal8Bit(process.readAll());
    static const QRegularExpression valueLine(R"(^\[(\d+)\]:\s+(-?\d+))",
                                              QRegularExpression::MultilineOption);
    auto matches = valueLine.globalMatch(output);
    while (matches.hasNext())
        read.values << matches.next().captured(2).toInt();
    if (read.values.isEmpty())
        read.error = output.trimmed();
    return read;
}

// A raw Modbus TCP connection.
class RawModbusClient
{
  public:
    bool connectTo(int port, const QString &host = "127.0.0.1")
    {
        m_socket.connectToHost(host, static_cast<quint16>(port));
        return m_socket.waitForConnected(5000);
    }
    QTcpSocket &socket() { return m_socket; }

    static QByteArray frame(quint16 transaction, quint8 unit, const QByteArray &pdu,
                            quint16 protocol = 0)
    {
        QByteArray frame;
        const auto word = [&frame](int value) {
            frame.append(static_cast<char>(value >> 8));
            frame.append(static_cast<char>(value & 0xff));
        };
        word(transaction);
        word(protocol);
        word(static_cast<int>(pdu.size()) + 1);
        frame.append(static_cast<char>(unit));
        return frame + pdu;
    }
    static QByteArray readPdu(int function, int address, int count)
    {
        QByteArray pdu(1, static_cast<char>(function));
        for (const int value : {address >> 8, address & 0xff, count >> 8, count & 0xff})
            pdu.append(static_cast<char>(value));
        return pdu;
    }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next whole reply: its transaction id and PDU; nothing when the
    // connection closed or nothing came within the time.
    std::optional<std::pair<quint16, QByteArray>> reply(int timeoutMs = 5000)
    {
        QElapsedTimer waiting;
        waiting.start();
        while (true) {
            // What the event loop has already taken in counts too.
            m_buffer += m_socket.readAll();
            if (m_buffer.size() >= 7) {
                const int length =
                    (static_cast<quint8>(m_buffer[4]) << 8) | static_cast<quint8>(m_buffer[5]);
                if (m_buffer.size() >= 6 + length) {
                    const quint16 transaction = static_cast<quint16>(
                        (static_cast<quint8>(m_buffer[0]) << 8) | static_cast<quint8>(m_buffer[1]));
                    const QByteArray pdu = m_buffer.mid(7, length - 1);
                    m_buffer.remove(0, 6 + length);
                    return std::pair{transaction, pdu};
                }
            }
            const qint64 left = timeoutMs - waiting.elapsed();
            if (left <= 0 || m_socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            m_socket.waitForReadyRead(static_cast<int>(left));
        }
    }

    // One request and its reply PDU.
    std::optional<QByteArray> ask(const QByteArray &pdu, quint8 unit = 1)
    {
        const quint16 transaction = ++m_transaction;
        send(frame(transaction, unit, pdu));
        const auto answer = reply();
        if (!answer || answer->first != transaction)
            return std::nullopt;
        return answer->second;
    }

    // Whether the server closed the connection within the time.
    bool closedWithin(int timeoutMs)
    {
        QElapsedTimer waiting;
        waiting.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState &&
               waiting.elapsed() < timeoutMs) {
            if (m_socket.waitForReadyRead(100))
                m_buffer += m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

  private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    quint16 m_transaction = 0;
};

// The [modbus] configuration for a kv17d on 127.0.0.1:port, module m1.
inline QByteArray modbusConfiguration(int port, const QByteArray &more = {})
{
    return "[modbus]\nlisten = 127.0.0.1:" + QByteArray::number(port) + "\n" + more +
           "\n[COM1]\nmodule = m1\n";
}

} // namespace kv17dtest
