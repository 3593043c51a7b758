// The real kv17 under valgrind's memcheck against kv17-sim: start-up and the
// full read, ticks that take state reports, and a stop by SIGTERM. Any invalid
// access or definite leak makes valgrind end with its own error status.
#include <SimulatorProcess.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// An extra descriptor on the simulator's terminal, only to ask how many bytes
// wait there unread: zero once a tick has taken them.
class UnreadBytes
{
  public:
    explicit UnreadBytes(const QString &device)
        : m_fd(::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~UnreadBytes() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool valid() const { return m_fd >= 0; }
    int count() const
    {
        int unread = -1;
        return ioctl(m_fd, FIONREAD, &unread) == 0 ? unread : -1;
    }

  private:
    int m_fd;
};

} // namespace

class TestMemcheck : public QObject
{
    Q_OBJECT

  private slots:
    void programRunsCleanUnderMemcheck();
};

void TestMemcheck::programRunsCleanUnderMemcheck()
{
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x20000005"}));
    // Opened before kv17 claims the terminal, so that it works unprivileged too.
    UnreadBytes unread(sim.terminal());
    QVERIFY(unread.valid());

    QTemporaryDir dir;
    const QString report = dir.filePath("memcheck.log");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUARN_COM1", sim.terminal());
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    QProcess kv17;
    kv17.setProcessEnvironment(environment);
    kv17.start(QStringLiteral(VALGRIND_PATH),
               {"--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                "--num-callers=40", "--suppressions=" KV17_VALGRIND_SUPPRESSIONS,
                "--log-file=" + report, QStringLiteral(KV17_PATH)});
    QVERIFY(kv17.waitForStarted(10000));
    auto memcheckReport = [&report] {
        QFile file(report);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no report)");
    };

    // Everything runs many times slower under memcheck; the bounds allow for it.
    const QStringList queries{"rx 0x20", "rx 0x21", "rx 0x22", "rx 0x23"};
    QTRY_COMPARE_WITH_TIMEOUT(sim.received(), queries, 120000);
    // The replies are logged once sent, a little after the queries came in.
    QTRY_COMPARE_WITH_TIMEOUT(sim.log().filter(QRegularExpression("^tx ")).size(),
                              sim.log().filter(QRegularExpression("^rx ")).size(), 10000);

    // Three rounds of reports, each taken by a tick before the next is sent.
    for (const QByteArray &reports :
         {QByteArray("on 2"), QByteArray("off 1"), QByteArray("toggle 30")}) {
        const qsizetype sent = sim.log().filter(QRegularExpression("^tx ")).size();
        sim.command(reports);
        QTRY_COMPARE_WITH_TIMEOUT(sim.log().filter(QRegularExpression("^tx ")).size(), sent + 1,
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(unread.count(), 0, 30000);
    }
    unread.close();
    QCOMPARE(kv17.state(), QProcess::Running);

    kv17.terminate();
    QVERIFY2(kv17.waitForFinished(120000), memcheckReport().constData());
    QVERIFY2(kv17.exitStatus() == QProcess::NormalExit && kv17.exitCode() == 0,
             memcheckReport().constData());
    QVERIFY2(memcheckReport().contains("ERROR SUMMARY: 0 errors"), memcheckReport().constData());
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("peer closed"), 1, 10000);
}

QTEST_GUILESS_MAIN(TestMemcheck)
#include "tst_fault_memcheck.moc"
