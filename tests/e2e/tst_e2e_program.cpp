// The kv17 program itself against kv17-sim: it reads the module at start-up,
// keeps polling, prints nothing, and a stop signal (a hang-up, Ctrl+C, a stop
// request) closes the port and ends it with status 0: the lock file goes and
// the line's settings are put back, even while the failure message is up.
// Its command line is checked before anything needs a display.
#include "SimulatorProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Launch
{
    QStringList arguments;
    bool withDisplay = true;
    // QUARN_LOCK_DIR, when not the one the test run gives every test.
    QString lockFolder;
    // Started as nohup starts a program: hang-ups ignored.
    bool hangupIgnored = false;
};

class Program
{
  public:
    explicit Program(const QString &com1, const Launch &launch = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (launch.withDisplay) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            // The platform a desktop has, but no display to reach.
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
        }
        environment.insert("QUARN_COM1", com1);
        if (!launch.lockFolder.isEmpty())
            environment.insert("QUARN_LOCK_DIR", launch.lockFolder);
        // Qt complains on standard error without one.
        environment.insert("XDG_RUNTIME_DIR", m_runtimeDir.path());
        m_process.setProcessEnvironment(environment);
        if (launch.hangupIgnored)
            m_process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        m_process.setProgram(QStringLiteral(KV17_PATH));
        m_process.setArguments(launch.arguments);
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

// The module's line as a terminal program leaves it: cooked, echoing, slow.
// The test holds its own descriptor of the terminal to look at the line.
class LineAsFound
{
  public:
    explicit LineAsFound(const QString &terminal)
        : m_fd(::open(QFile::encodeName(terminal).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios line{};
        if (m_fd < 0 || tcgetattr(m_fd, &line) != 0)
            return;
        line.c_iflag = BRKINT | ICRNL | IXON;
        line.c_oflag = OPOST | ONLCR;
        line.c_cflag = (line.c_cflag & ~tcflag_t(CSIZE)) | CS8 | CREAD | HUPCL | CSTOPB;
        line.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        cfsetspeed(&line, B1200);
        if (tcsetattr(m_fd, TCSANOW, &line) == 0)
            m_found = now();
    }
    ~LineAsFound()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool ready() const { return m_found.has_value(); }
    // True when the line is now as it was found, in every field.
    bool asFound() const
    {
        const std::optional<termios> line = now();
        return line && m_found && line->c_iflag == m_found->c_iflag &&
               line->c_oflag == m_found->c_oflag && line->c_cflag == m_found->c_cflag &&
               line->c_lflag == m_found->c_lflag && cfgetispeed(&*line) == cfgetispeed(&*m_found) &&
               cfgetospeed(&*line) == cfgetospeed(&*m_found) &&
               std::equal(std::begin(line->c_cc), std::end(line->c_cc), std::begin(m_found->c_cc));
    }

  private:
    std::optional<termios> now() const
    {
        termios line{};
        return m_fd >= 0 && tcgetattr(m_fd, &line) == 0 ? std::optional(line) : std::nullopt;
    }

    int m_fd;
    std::optional<termios> m_found;
};

// The signals of one process as /proc tells them: "SigIgn" or "SigCgt".
bool signalIn(qint64 pid, const char *field, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().toULongLong(nullptr, 16) >> (number - 1) &
                   1;
    return false;
}

} // namespace

class TestEndToEndProgram : public QObject
{
    Q_OBJECT

  private slots:
    void readsPollsAndStopsCleanly();
    void stopWhileTheFailureMessageIsUp();
    void stopSignalsCloseThePort_data();
    void stopSignalsCloseThePort();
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
    QTRY_COMPARE_WITH_TIMEOUT(sim.received(), queries, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x03"), 1, 5000);

    // The full read watches the line for 100 ms after its last query, and a
    // report then would send it to read again: the report comes after that.
    QTest::qWait(300);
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
    QCOMPARE(sim.received(), queries);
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

void TestEndToEndProgram::stopSignalsCloseThePort_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("hangupIgnored");

    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT) << false;
    // Under nohup a hang-up is ignored as asked; a stop request still ends it.
    QTest::newRow("SIGHUP then SIGTERM, under nohup") << int(SIGTERM) << true;
}

void TestEndToEndProgram::stopSignalsCloseThePort()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, hangupIgnored);

    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x3"}));
    LineAsFound line(sim.terminal());
    QVERIFY(line.ready());
    QTemporaryDir lockFolder;
    Launch launch;
    launch.lockFolder = lockFolder.path();
    launch.hangupIgnored = hangupIgnored;
    Program kv17(sim.terminal(), launch);
    QProcess &program = kv17.process();
    QVERIFY(program.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x00"), 3, 10000); // the last of the four replies

    // Holding the port: its lock file holds the program's PID, the line is raw.
    const QDir locks(lockFolder.path());
    QTRY_COMPARE_WITH_TIMEOUT(locks.entryList(QDir::Files).size(), 1, 5000);
    const QString lockFile = locks.entryList(QDir::Files).first();
    QVERIFY2(lockFile.startsWith("LCK.."), qPrintable(lockFile));
    QFile lock(locks.filePath(lockFile));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QStringLiteral("%1\n").arg(program.processId(), 10).toLatin1());
    QVERIFY(!line.asFound());

    const qint64 pid = program.processId();
    QCOMPARE(signalIn(pid, "SigIgn", SIGHUP), hangupIgnored);
    for (int number : {SIGHUP, SIGTERM, SIGINT})
        QCOMPARE(signalIn(pid, "SigCgt", number), !(hangupIgnored && number == SIGHUP));
    if (hangupIgnored)
        QCOMPARE(::kill(pid_t(pid), SIGHUP), 0);
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);

    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QCOMPARE(locks.entryList(QDir::Files), QStringList());
    QVERIFY2(line.asFound(), "the line's settings were not put back");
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
    // Checked before Qt looks for a display, which would abort the program.
    QTest::newRow("unknown option, with no display")
        << QStringList{"--bogus"} << false << 2 << ""
        << "kv17: unknown option '--bogus' (try 'kv17 --help')\n";
    QTest::newRow("unknown option after Qt's own, with no display")
        << QStringList{"--platform", "xcb", "-style=fusion", "-reverse", "--bogus"} << false << 2
        << ""
        << "kv17: unknown option '--bogus' (try 'kv17 --help')\n";
    QTest::newRow("Qt's option without its value, with no display")
        << QStringList{"-platform"} << false << 2 << ""
        << "kv17: option '-platform' needs a value (try 'kv17 --help')\n";
    QTest::newRow("a value where Qt takes none")
        << QStringList{"-platform=offscreen"} << false << 2 << ""
        << "kv17: unknown option '-platform=offscreen' (try 'kv17 --help')\n";
    QTest::newRow("--version with a value")
        << QStringList{"--version=2"} << false << 2 << ""
        << "kv17: option '--version' takes no value (try 'kv17 --help')\n";
    QTest::newRow("an argument after --")
        << QStringList{"--", "--help"} << false << 2 << ""
        << "kv17: unexpected argument '--help' (try 'kv17 --help')\n";
    // Qt's X11 option, which the offscreen platform does not take.
    QTest::newRow("Qt's option not for this platform")
        << QStringList{"-display", ":99"} << true << 2 << ""
        << "kv17: option '-display' is not for this platform (try 'kv17 --help')\n";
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
    Launch launch;
    launch.arguments = arguments;
    launch.withDisplay = withDisplay;
    Program kv17(sim.terminal(), launch);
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
