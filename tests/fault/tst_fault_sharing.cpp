// Two programs on one port: while the window holds COM1, a second kv17 on the
// same device is refused ("COM Interface Error", the library's busy line) and
// never reaches the module, and the window keeps receiving every report.
//
// Root passes by TIOCEXCL and only the lock keeps it out, so the second
// program runs both as this user and, when the tests run as root, as nobody
// (from a copy when nobody cannot reach the build tree).
#include "WindowUnderTest.h"

#include <ProgramForUser.h>
#include <SimulatorProcess.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

const char *const kPattern = "00010000_00000000_00000000_000000";

// The real kv17 from path, offscreen, on the given COM1 device, possibly as nobody.
class SecondProgram
{
  public:
    SecondProgram(const QString &path, const QString &com1, const passwd *user)
    {
        // Qt wants a runtime folder of the program's user's own.
        if (user != nullptr && chown(QFile::encodeName(m_runtimeDir.path()).constData(),
                                     user->pw_uid, user->pw_gid) != 0)
            qWarning("cannot hand the runtime folder to the second program's user");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QUARN_COM1", com1);
        environment.insert("XDG_RUNTIME_DIR", m_runtimeDir.path());
        m_process.setProcessEnvironment(environment);
        if (user == nullptr) {
            m_process.start(path, {});
        } else {
            m_process.start("setpriv", {QStringLiteral("--reuid=%1").arg(user->pw_uid),
                                        QStringLiteral("--regid=%1").arg(user->pw_gid),
                                        "--clear-groups", "--", path});
        }
    }
    ~SecondProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }

  private:
    // In /tmp rather than TMPDIR, which nobody may not reach.
    QTemporaryDir m_runtimeDir{"/tmp/kv17-runtime-XXXXXX"};
    QProcess m_process;
};

// Each change of an indicator, written as the simulator command that makes it
// ("on 5", "off 30"; inputs from 1).
class ChangeRecorder
{
  public:
    explicit ChangeRecorder(const WindowUnderTest &window)
    {
        for (int input = 0; input < 30; ++input)
            QObject::connect(window.indicator(input), &QCheckBox::toggled, [this, input](bool on) {
                changes << QStringLiteral("%1 %2").arg(on ? "on" : "off").arg(input + 1);
            });
    }
    QStringList changes;
};

} // namespace

class TestSharing : public QObject
{
    Q_OBJECT

  private slots:
    void secondProgramIsRefusedAndTheFirstKeepsReceiving_data();
    void secondProgramIsRefusedAndTheFirstKeepsReceiving();
};

void TestSharing::secondProgramIsRefusedAndTheFirstKeepsReceiving_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("second as this user") << false;
    QTest::newRow("second as nobody") << true;
}

void TestSharing::secondProgramIsRefusedAndTheFirstKeepsReceiving()
{
    QFETCH(bool, asNobody);
    const passwd *nobody = asNobody ? getpwnam("nobody") : nullptr;
    QString secondPath = QStringLiteral(KV17_PATH);
    std::optional<ProgramForUser> programForNobody;
    if (asNobody) {
        if (geteuid() != 0)
            QSKIP("the tests run unprivileged and cannot switch to nobody");
        if (nobody == nullptr)
            QSKIP("there is no user nobody");
        try {
            programForNobody.emplace(nobody->pw_uid, nobody->pw_gid, KV17_PATH,
                                     std::vector<std::string>{QUARN_LIBRARY_PATH});
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        secondPath = QString::fromStdString(programForNobody->path());
    }

    // The terminal itself rather than a link in a private folder, so that
    // nobody can reach it; only the claim on the port may keep it out.
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", kPattern}));
    const QByteArray device = QFile::encodeName(sim.terminal());
    QCOMPARE(chmod(device.constData(), 0666), 0);
    qputenv("QUARN_COM1", device);

    WindowUnderTest window;
    QVERIFY(window.load());
    window.form().show();
    QCOMPARE(window.shownOn(), QList<int>{3});
    // The four queries, and any group the full read asked again (a reply
    // late on a loaded machine).
    const QStringList queries = sim.log().filter(QRegularExpression("^rx "));
    QCOMPARE(sim.received(), (QStringList{"rx 0x20", "rx 0x21", "rx 0x22", "rx 0x23"}));
    ChangeRecorder recorder(window);

    SecondProgram second(secondPath, sim.terminal(), nobody);
    QProcess &program = second.process();
    QVERIFY(program.waitForStarted(5000));
    // The library's line comes just before the message, which then waits for
    // its OK: the program is refused but still running.
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains("quarn: ") ||
                                 program.state() != QProcess::Running,
                             20000);
    QVERIFY2(errors.contains("quarn: cannot open COM1 on " + device +
                             ": Device or resource busy (another program holds the port)"),
             errors.constData());
    QCOMPARE(program.state(), QProcess::Running);

    // Every report after the refusal reaches the window, in order.
    const QStringList whileRefused{"on 5", "off 4", "on 30", "off 5", "on 12", "on 1"};
    for (const QString &change : whileRefused)
        sim.command(change.toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.changes, whileRefused, 10000);

    program.terminate();
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const QStringList afterIt{"off 30", "on 7", "off 1"};
    for (const QString &change : afterIt)
        sim.command(change.toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.changes, whileRefused + afterIt, 10000);
    QCOMPARE(window.shownOn(), (QList<int>{6, 11}));
    QVERIFY2(window.messages.isEmpty(), qPrintable(window.messages.join('\n')));
    // The second program never sent a query.
    QCOMPARE(sim.log().filter(QRegularExpression("^rx ")), queries);
}

QTEST_MAIN(TestSharing)
#include "tst_fault_sharing.moc"
