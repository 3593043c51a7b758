// The kv17 program with --record against kv17-sim: a pulse shorter than a
// tick reaches the file with both edges, killed with -9 the file holds every
// change up to then and reads back (a VCD up to within a second of the kill,
// as PulseView reads it); a path that cannot be written is named
// on standard error and the program goes on monitoring. With the history
// window open, a stop signal or the main window's close ends the program
// with the recording finished; the history window's close alone does not.
// (Those run on an X server of their own, Xvfb, where xdotool can press
// Ctrl+H and x_close_window can ask a window to close.)
#include "SimulatorProcess.h"
#include "TraceReaders.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace kv17::testing;

namespace {

class Program
{
  public:
    // display: an X display to show the windows on, else none (offscreen).
    Program(const QString &com1, const QStringList &arguments, const QString &display = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", display.isEmpty() ? "offscreen" : "xcb");
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        environment.insert("QUARN_COM1", com1);
        environment.insert("QUARN_LOCK_DIR", m_dir.filePath("lock"));
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("XDG_RUNTIME_DIR", m_dir.path());
        QDir().mkpath(m_dir.filePath("lock"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(KV17_PATH), arguments);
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
    QTemporaryDir m_dir;
    QProcess m_process;
};

// An X server of the test's own, without a window manager.
class XServer
{
  public:
    XServer()
    {
        // The server picks a free display and writes its number.
        m_server.start("Xvfb",
                       {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        QByteArray number;
        while (m_server.waitForReadyRead(10000)) {
            number += m_server.readAllStandardOutput();
            if (number.contains('\n'))
                break;
        }
        if (number.trimmed().isEmpty())
            m_problem = "Xvfb did not start: " + m_server.errorString();
        else
            m_display = ":" + QString::fromLatin1(number.trimmed());
    }
    ~XServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
    const QString &display() const { return m_display; }
    const QString &problem() const { return m_problem; }

    // Runs a tool against the display; its status, -1 when it did not run.
    int run(const QString &tool, const QStringList &arguments, QByteArray *output = nullptr) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output != nullptr)
            *output = process.readAllStandardOutput();
        return process.exitCode();
    }
    // The first visible window of process pid whose title matches the
    // expression, or empty. (Other programs may show windows on the display.)
    QString window(qint64 pid, const QString &title) const
    {
        QByteArray found;
        if (run("xdotool",
                {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name",
                 title},
                &found) != 0)
            return {};
        return QString::fromLatin1(found).split('\n').value(0).trimmed();
    }

  private:
    QProcess m_server;
    QString m_display;
    QString m_problem;
};

// How long a program under test may take to start, show a window or end: ample
// for a sanitizer build on a loaded machine, and only waited in full on a fault.
constexpr int kStartMs = 30000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class HistoryProgramTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

  private slots:
    void killedWhileRecording_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("csv") << "csv";
        QTest::newRow("vcd") << "vcd";
    }

    void killedWhileRecording()
    {
        QFETCH(QString, extension);
        const QString path = m_dir.filePath("watch." + extension);
        SimulatorProcess sim;
        QVERIFY(sim.start({"--pattern", "0x1"}));
        Program kv17(sim.terminal(), {"--record", path});
        QProcess &program = kv17.process();
        QVERIFY(program.waitForStarted(5000));
        // The full read has written all 30 inputs: reports that came during
        // it would be read again rather than recorded.
        QTRY_VERIFY_WITH_TIMEOUT(extension == "csv" ? readFile(path).count('\n') >= 1 + 1 + 30
                                                    : readFile(path).contains("\n0>\n"),
                                 kStartMs);

        // A pulse far shorter than a tick, then a change that stays.
        sim.command("on 5");
        sim.command("off 5");
        sim.command("on 7");
        QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x87"), 1, 5000);
        // Written as the bytes arrive: 1 link event, 30 full-read values and 3 reports.
        const auto complete = [&] {
            const QByteArray text = readFile(path);
            return extension == "csv" ? text.count('\n') == 1 + 1 + 30 + 3
                                      : text.contains("\n1'\n") && text.count("\n0%\n") == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(complete(), 5000);
        // Then nothing changes for longer than a second: a VCD is marked with
        // the time meanwhile, rather than ending at the pulse.
        if (extension == "vcd")
            QTest::qWait(1700);
        const qint64 killedAtMs = QDateTime::currentMSecsSinceEpoch();
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(5000));

        QString problem;
        if (extension == "csv") {
            const QList<QStringList> rows = pythonCsvRows(path, &problem);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY(rows[1][6].startsWith("connected COM1 on "));
            QCOMPARE(rows[2].mid(2, 4), (QStringList{"1", "", "1", "full read"}));
            const QList<QStringList> reports = rows.mid(32);
            QCOMPARE(reports.size(), 3);
            QCOMPARE(reports[0].mid(2, 4), (QStringList{"5", "", "1", "report"}));
            QCOMPARE(reports[1].mid(2, 4), (QStringList{"5", "", "0", "report"}));
            QCOMPARE(reports[2].mid(2, 4), (QStringList{"7", "", "1", "report"}));
            return;
        }
        const QMap<QString, QString> samples = gtkwaveSamples(path, m_dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(samples["link"].endsWith('1'));
        QVERIFY(samples["in1"].endsWith('1'));
        QVERIFY(samples["in7"].endsWith('1'));
        // Both edges of the pulse: input 5 was on for at least a millisecond.
        QVERIFY2(samples["in5"].contains("01") && samples["in5"].endsWith('0'),
                 qPrintable(samples["in5"].right(20)));

        // As PulseView reads it: the link first, the pulse over by the end
        // (sigrok shows up to the last time, not including it), and that end
        // within a second of the kill, with room for a timer that fires late
        // on a loaded machine.
        const SigrokRead sigrok = sigrokSamples(path, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(sigrok.channels.value(0), QString("link"));
        const QString in5 = sigrok.samples.value("in5");
        QVERIFY2(in5.contains('1') && in5.endsWith('0'), qPrintable(in5.right(20)));
        QVERIFY(sigrok.samples.value("in7").endsWith('1'));
        const QRegularExpressionMatch date =
            QRegularExpression("\\$date (\\S+) \\$end").match(QString::fromUtf8(readFile(path)));
        const QDateTime start = QDateTime::fromString(date.captured(1), Qt::ISODateWithMs);
        QVERIFY2(start.isValid(), qPrintable(date.captured(0)));
        const qint64 endMs = start.toMSecsSinceEpoch() + in5.size();
        constexpr qint64 kLateTimerMs = 250;
        QVERIFY2(
            killedAtMs - endMs <= 1000 + kLateTimerMs && endMs <= killedAtMs + 5,
            qPrintable(
                QStringLiteral("the file ends %1 ms before the kill").arg(killedAtMs - endMs)));
    }

    void fullReadRecordsNoWrongState_data()
    {
        QTest::addColumn<QStringList>("simulatorOptions");
        QTest::addColumn<QString>("expected"); // the module's inputs, - where unknown

        // Input 5 goes on as 0x20 comes: 0x85, then the reply 0x10.
        QTest::newRow("a report racing the first query")
            << QStringList{"--race", "0x20:5"} << "000010000000000000000000000000";
        QTest::newRow("a silent group, then replies 130 ms late")
            << QStringList{"--ignore-query", "0x20",
                           "--reply-delay",  "130",
                           "--pattern",      "00000000_11111111_00000000_111111"}
            << QString(30, '-');
    }

    void fullReadRecordsNoWrongState()
    {
        QFETCH(QStringList, simulatorOptions);
        QFETCH(QString, expected);
        static int run = 0;
        const QString path = m_dir.filePath(QStringLiteral("read-%1.csv").arg(++run));
        SimulatorProcess sim;
        QVERIFY(sim.start(simulatorOptions));
        Program kv17(sim.terminal(), {"--record", path});
        QVERIFY(kv17.process().waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(sim.countStartingWith("rx 0x23") >= 1, kStartMs);
        // Input 30 changes until a change is recorded as a report: the full
        // read is done by then, and all it recorded is in the file.
        const QRegularExpression reportOf30(",30,[^\\n]*,report");
        bool reported = false;
        for (int attempt = 0; attempt < 10 && !reported; ++attempt) {
            sim.command("toggle 30");
            reported = QTest::qWaitFor(
                [&] { return reportOf30.match(QString::fromUtf8(readFile(path))).hasMatch(); },
                1000);
        }
        QVERIFY(reported);

        QString problem;
        const QList<QStringList> rows = pythonCsvRows(path, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QString recorded(30, '-');
        for (const QStringList &row : rows.mid(1)) {
            if (row.size() < 6 || row[5] != "full read")
                continue;
            const int input = row[2].toInt();
            QVERIFY2(input >= 1 && input <= 30, qPrintable(row.join(',')));
            if (input == 30)
                continue; // changed meanwhile
            // Never a wrong state, not even one later put right.
            QVERIFY2(row[4] == expected.mid(input - 1, 1), qPrintable(row.join(',')));
            recorded[input - 1] = row[4][0];
        }
        // Every input the read could vouch for; on a loaded machine a reply's
        // byte taken late leaves its group unknown, never wrong.
        for (int input = 0; input < 29; ++input)
            QVERIFY2(recorded[input] == '-' || recorded[input] == expected[input],
                     qPrintable(recorded));
        if (expected.left(29) != QString(29, '-'))
            QVERIFY2(recorded.left(29).count('-') <= 8, qPrintable(recorded));
    }

    // How kv17 ends with its history window open: a signal as the table
    // gives, or none for the main window's close (as its title bar's button).
    void endsWithTheHistoryOpen_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP);
        QTest::newRow("the main window closed") << 0;
    }

    void endsWithTheHistoryOpen()
    {
        QFETCH(int, signalNumber);
        const XServer x;
        QVERIFY2(x.problem().isEmpty(), qPrintable(x.problem()));
        QTemporaryDir dir;
        const QString path = dir.filePath("watch.vcd");
        SimulatorProcess sim;
        QVERIFY(sim.start({"--pattern", "0x1"}));
        Program kv17(sim.terminal(), {"--record", path}, x.display());
        QProcess &program = kv17.process();
        QVERIFY(program.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(sim.countStartingWith("rx 0x2") >= 4, kStartMs);

        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = x.window(program.processId(), "^KV17 $")).isEmpty(),
                                 kStartMs);
        QCOMPARE(x.run("xdotool", {"windowfocus", "--sync", window}), 0);
        QCOMPARE(x.run("xdotool", {"key", "ctrl+h"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!x.window(program.processId(), "^KV17 History$").isEmpty(),
                                 kStartMs);
        sim.command("on 7");
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("\n1'\n"), 5000);

        if (signalNumber != 0)
            QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signalNumber), 0);
        else
            QCOMPARE(x.run(QStringLiteral(X_CLOSE_WINDOW),
                           {"KV17 ", QString::number(program.processId())}),
                     0);
        QVERIFY2(program.waitForFinished(kStartMs), program.readAllStandardError().constData());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The port was closed: the simulator saw its peer go, and the closed
        // event is in the file before its final time.
        QTRY_VERIFY_WITH_TIMEOUT(sim.count("peer closed") >= 1, 5000);
        const QByteArray vcd = readFile(path);
        const qsizetype closed = vcd.lastIndexOf("\n0?\n");
        QVERIFY2(closed > 0 && vcd.indexOf("\n#", closed) > closed, vcd.right(200).constData());
        QVERIFY2(QRegularExpression("\n#\\d+\n$").match(QString::fromLatin1(vcd)).hasMatch(),
                 vcd.right(200).constData());
        QString problem;
        const QMap<QString, QString> samples = gtkwaveSamples(path, dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(samples["link"].contains('1') && samples["link"].endsWith('0'));
    }

    // The history window's close (Ctrl+W) leaves kv17 running.
    void closingTheHistoryKeepsRunning()
    {
        const XServer x;
        QVERIFY2(x.problem().isEmpty(), qPrintable(x.problem()));
        SimulatorProcess sim;
        QVERIFY(sim.start({"--pattern", "0x0"}));
        Program kv17(sim.terminal(), {}, x.display());
        QProcess &program = kv17.process();
        QVERIFY(program.waitForStarted(5000));
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = x.window(program.processId(), "^KV17 $")).isEmpty(),
                                 kStartMs);
        QCOMPARE(x.run("xdotool", {"windowfocus", "--sync", window}), 0);
        QCOMPARE(x.run("xdotool", {"key", "ctrl+h"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!x.window(program.processId(), "^KV17 History$").isEmpty(),
                                 kStartMs);
        // A close request that comes while the new window is still being
        // mapped can go unheard here, with no window manager to order the
        // two; it is asked again, as a user would click again, until it goes.
        const auto closeHistory = [&] {
            return x.run(QStringLiteral(X_CLOSE_WINDOW),
                         {"KV17 History", QString::number(program.processId())}) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closeHistory(), 10000);
        sim.command("on 3");
        QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x83"), 1, 5000);
        QTest::qWait(700); // a tick later the program still runs
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(!x.window(program.processId(), "^KV17 $").isEmpty());
    }

    void unwritablePathKeepsMonitoring()
    {
        SimulatorProcess sim;
        QVERIFY(sim.start({"--pattern", "0x0"}));
        Program kv17(sim.terminal(), {"--record", "/nonexistent-kv17/watch.csv"});
        QProcess &program = kv17.process();
        QVERIFY(program.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(sim.countStartingWith("rx 0x2") >= 4, kStartMs);
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT(
            (errors += program.readAllStandardError()).contains("Cannot record"), 5000);
        QVERIFY(errors.contains(
            "kv17: Cannot record to /nonexistent-kv17/watch.csv: No such file or directory."));
        QVERIFY(!errors.contains("COM Interface Error"));
        sim.command("on 3");
        QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x83"), 1, 5000);
        QTest::qWait(700); // a tick later the program still runs
        QCOMPARE(program.state(), QProcess::Running);
    }

    void helpListsTheOptions()
    {
        Program kv17("/dev/null", {"--help"});
        QVERIFY(kv17.process().waitForFinished(10000));
        const QByteArray help = kv17.process().readAllStandardOutput();
        QVERIFY(help.contains("  --record FILE"));
        QVERIFY(help.contains("  --record-split day|hour"));
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("split by week")
            << QStringList{"--record-split", "week", "--record", "x.csv"}
            << "kv17: option '--record-split' takes day or hour, not 'week'";
        QTest::newRow("split without a file")
            << QStringList{"--record-split=hour"}
            << "kv17: option '--record-split' needs '--record FILE'";
        QTest::newRow("no file name")
            << QStringList{"--record"} << "kv17: option '--record' needs a value";
    }

    // Refused before any window, display or port.
    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Program kv17("/dev/null", arguments);
        QVERIFY(kv17.process().waitForFinished(10000));
        QCOMPARE(kv17.process().exitCode(), 2);
        QVERIFY(QString::fromLocal8Bit(kv17.process().readAllStandardError()).startsWith(message));
    }
};

QTEST_GUILESS_MAIN(HistoryProgramTest)
#include "tst_history_program.moc"
