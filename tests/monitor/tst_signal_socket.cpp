// SignalSocket: a signal raised becomes received() in the event loop; one
// inherited as ignored stays ignored where asked; the handlers go back to the
// default with the socket.
#include <SignalSocket.h>

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using kv17::SignalSocket;

namespace {

bool handledBy(int number, void (*handler)(int))
{
    struct sigaction current = {};
    return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == handler;
}

} // namespace

class TestSignalSocket : public QObject
{
    Q_OBJECT

  private slots:
    void raised_data();
    void raised();
    void defaultsComeBack();
};

void TestSignalSocket::raised_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("inheritedIgnored");
    QTest::addColumn<bool>("keptWhenIgnored");
    QTest::addColumn<bool>("received");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false << true;
    QTest::newRow("SIGHUP, kept when ignored, not ignored") << int(SIGHUP) << false << true << true;
    QTest::newRow("SIGHUP ignored by the starter and kept") << int(SIGHUP) << true << true << false;
    QTest::newRow("SIGINT ignored by the starter, taken") << int(SIGINT) << true << false << true;
}

void TestSignalSocket::raised()
{
    QFETCH(int, number);
    QFETCH(bool, inheritedIgnored);
    QFETCH(bool, keptWhenIgnored);
    QFETCH(bool, received);
    ::signal(number, inheritedIgnored ? SIG_IGN : SIG_DFL);
    {
        const std::initializer_list<int> kept = {number};
        SignalSocket socket({number}, keptWhenIgnored ? kept : std::initializer_list<int>{});
        QVERIFY(socket.active());
        QSignalSpy spy(&socket, &SignalSocket::received);
        // Twice before the loop runs: one received() is enough for both.
        QCOMPARE(::raise(number), 0);
        QCOMPARE(::raise(number), 0);
        if (received) {
            QVERIFY(spy.wait(5000));
            QCOMPARE(spy.count(), 1);
        } else {
            QVERIFY(handledBy(number, SIG_IGN));
            QTest::qWait(50);
            QCOMPARE(spy.count(), 0);
        }
    }
    ::signal(number, SIG_DFL);
}

void TestSignalSocket::defaultsComeBack()
{
    {
        SignalSocket socket({SIGTERM, SIGHUP});
        QVERIFY(!handledBy(SIGTERM, SIG_DFL));
        QVERIFY(!handledBy(SIGHUP, SIG_DFL));
        // A second one in the same process has no socket and takes nothing.
        SignalSocket second({SIGINT});
        QVERIFY(!second.active());
        QVERIFY(handledBy(SIGINT, SIG_DFL));
    }
    QVERIFY(handledBy(SIGTERM, SIG_DFL));
    QVERIFY(handledBy(SIGHUP, SIG_DFL));
    // A new one after the first is gone works again.
    SignalSocket again({SIGTERM});
    QVERIFY(again.active());
}

QTEST_GUILESS_MAIN(TestSignalSocket)
#include "tst_signal_socket.moc"
