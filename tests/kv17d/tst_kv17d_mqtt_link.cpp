// The connection to the broker at QoS 0 against a peer of the test's own on
// loopback that accepts kv17d's client and then reads nothing: the events
// that never left before the peer hung up are told as lost at the reconnect,
// and none that did leave (the peer reads what came, to the end, and the two
// add up). The socket buffers are far smaller than what is published, so
// some are always left unwritten, whatever the timing.
#include <MqttLink.h>

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 15000;

// A listening loopback socket that answers each client's CONNECT with an
// accepting CONNACK and reads nothing after it.
class SilentPeer
{
  public:
    SilentPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 4);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPeer()
    {
        hangUp();
        ::close(m_listener);
    }

    int port() const { return m_port; }

    // Takes the next client and accepts its CONNECT.
    bool accept()
    {
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0)
            return false;
        // CONNECT's fixed header, its remaining length (one byte for the
        // small packet of this client), then the rest.
        unsigned char header[2];
        if (::recv(m_client, header, sizeof header, MSG_WAITALL) != 2 || header[0] != 0x10)
            return false;
        QByteArray rest(header[1], '\0');
        if (::recv(m_client, rest.data(), static_cast<size_t>(rest.size()), MSG_WAITALL) !=
            rest.size())
            return false;
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        return ::send(m_client, connack, sizeof connack, MSG_NOSIGNAL) == sizeof connack;
    }
    // Ends its side of the connection, then reads what the client wrote up
    // to the client's end, and counts the whole PUBLISH packets not retained.
    int hangUpAndCountEvents()
    {
        ::shutdown(m_client, SHUT_WR);
        QByteArray received;
        char buffer[65536];
        ssize_t count = 0;
        while ((count = ::recv(m_client, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, count);
        hangUp();
        int events = 0;
        qsizetype at = 0;
        while (at + 2 <= received.size()) {
            const auto type = static_cast<unsigned char>(received[at]);
            qsizetype length = 0;
            qsizetype next = at + 1;
            for (int shift = 0; next < received.size(); shift += 7) {
                const auto byte = static_cast<unsigned char>(received[next++]);
                length |= static_cast<qsizetype>(byte & 0x7F) << shift;
                if ((byte & 0x80) == 0)
                    break;
            }
            if (next + length > received.size())
                break; // cut off by the hang-up: not whole, not received
            events += type == 0x30 ? 1 : 0;
            at = next + length;
        }
        return events;
    }
    void hangUp()
    {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }

  private:
    int m_listener = -1;
    int m_client = -1;
    int m_port = 0;
};

} // namespace

class TestMqttLink : public QObject
{
    Q_OBJECT

  private slots:
    void qos0EventsNeverWrittenAreToldLost();
};

void TestMqttLink::qos0EventsNeverWrittenAreToldLost()
{
    SilentPeer peer;
    kv17d::BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = peer.port();
    settings.clientId = "kv17d-test";
    settings.qos = 0;
    kv17d::MqttLink link(settings, {"kv17/m1/status", "offline"});
    QSignalSpy connected(&link, &kv17d::MqttLink::connected);
    QSignalSpy lost(&link, &kv17d::MqttLink::eventsLost);
    QString error;
    QVERIFY2(link.start(error), qPrintable(error));
    QVERIFY(peer.accept());
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kTimeoutMs);

    // 40 MB of events, and retained states among them, which are not counted.
    constexpr int kEvents = 100'000;
    const QByteArray event(400, 'e');
    for (int i = 0; i < kEvents; ++i) {
        QVERIFY(link.publish("kv17/m1/event", event, false));
        if (i % 1000 == 0)
            QVERIFY(link.publish("kv17/m1/input/1", "ON", true));
    }
    const int received = peer.hangUpAndCountEvents();
    QVERIFY(peer.accept());
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, kTimeoutMs);
    QCOMPARE(lost.size(), 1);
    const auto count = lost.first().first().value<quint64>();
    qInfo("%d of %d events received, %llu told lost", received, kEvents,
          static_cast<unsigned long long>(count));
    QVERIFY(count > 0);
    QCOMPARE(count + static_cast<quint64>(received), static_cast<quint64>(kEvents));
    QVERIFY(link.stop(std::chrono::milliseconds(2000)));
}

QTEST_GUILESS_MAIN(TestMqttLink)
#include "tst_kv17d_mqtt_link.moc"
