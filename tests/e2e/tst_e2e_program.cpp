// The kv17 program itself against kv17-sim: it reads the module at start-up,
// keeps polling, prints nothing, and a stop signal closes the port and ends it
// with status 0, even while the failure message is up.
#include "SimulatorProcess.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

class Program
{
  public:
    explicit Program(const QString &com1, const QStringList &arguments = {},
                     bool withDisplay = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (withDisplay) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            // The platform a desktop has, but no display to reach.
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
        }
        environment.insert("QUARN_COM1", com1);
        // Qt complains on standard error without one.
        environment.insert("XDG_RUNTIME_DIR", m_runtimeDir.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(KV17_PATH));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }

  private:
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
};

} // namespace

class TestEndToEndProgram : public QObject
{
    Q_OBJECT

  private slots:
    void readsPollsAndStopsCleanly();
    void stopWhileTheFailureMessageIsUp();
    void commandLine_data();
    void commandLine();
};

void TestEndToEndProgram::readsPollsAndStopsCleanly()
{
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x3"}));
    Program kv17(sim.terminal());
    QProcess &program = kv17.process();
    QVERIFY(program.waitForStarted(5000));

    const QStringList queries{"rx 0x20", "rx 0x21", "rx 0x22", "rx 0x23"};
    QTRY_COMPARE_WITH_TIMEOUT(sim.log().filter(QRegularExpression("^rx ")), queries, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x03"), 1, 5000);

    sim.command("on 5");
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x85"), 1, 5000);
    QCOMPARE(program.state(), QProcess::Running);

    program.terminate(); // SIGTERM
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("peer closed"), 1, 5000);
    // Polling sent nothing; only the four queries ever reached the module.
    QCOMPARE(sim.log().filter(QRegularExpression("^rx ")), queries);
}

void TestEndToEndProgram::stopWhileTheFailureMessageIsUp()
{
    Program kv17("/nonexistent/kv17-e2e-no-such-device");
    QProcess &program = kv17.process();
    QVERIFY(program.waitForStarted(5000));
    // The library names the port it could not open just before the message.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("COM1") ||
                                 program.state() != QProcess::Running,
                             10000);
    QCOMPARE(program.state(), QProcess::Running);

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestEndToEndProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withDisplay");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");      // start of standard output
    QTest::addColumn<QString>("errorOutput"); // all of standard error

    QTest::newRow("--help, with no display")
        << QStringList{"--help"} << false << 0 << "Usage: kv17 "
        << "";
    QTest::newRow("-h") << QStringList{"-h"} << true << 0 << "Usage: kv17 "
                        << "";
    QTest::newRow("--version, with no display")
        << QStringList{"--version"} << false << 0 << "kv17 1."
        << "";
    QTest::newRow("Qt's option before --help")
        << QStringList{"-platform", "offscreen", "--help"} << true << 0 << "Usage: kv17 "
        << "";
    QTest::newRow("unknown option") << QStringList{"--colour"} << true << 2 << ""
                                    << "kv17: unknown option '--colour' (try 'kv17 --help')\n";
    QTest::newRow("unknown option after Qt's own")
        << QStringList{"-style", "fusion", "-x"} << true << 2 << ""
        << "kv17: unknown option '-x' (try 'kv17 --help')\n";
    QTest::newRow("a stray argument") << QStringList{"COM2"} << true << 2 << ""
                                      << "kv17: unexpected argument 'COM2' (try 'kv17 --help')\n";
}

void TestEndToEndProgram::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withDisplay);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);

    SimulatorProcess sim;
    QVERIFY(sim.start({}));
    Program kv17(sim.terminal(), arguments, withDisplay);
    QProcess &program = kv17.process();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(output.isEmpty() ? out.isEmpty() : out.startsWith(output), qPrintable(out));
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), errorOutput);
    // No port was opened.
    QCOMPARE(sim.count("peer open"), 0);
}

QTEST_GUILESS_MAIN(TestEndToEndProgram)
#include "tst_e2e_program.moc"
