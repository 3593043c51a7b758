// The port's session on the real library against kv17-sim: a slow module
// never shows a wrong state as current, and reports are stamped when their
// bytes arrive, without any tick.
#include <Module1.h>
#include <PortSession.h>
#include <SimulatorProcess.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

using kv17::PortSession;

namespace {

const QString kPattern = "10110011_01011100_11100101_100111";

struct Fixture
{
    QTemporaryDir folder;
    SimulatorProcess sim;
    Module1 link{QUARN_LIBRARY_PATH};
    PortSession session{link};
    std::vector<kv17::InputChange> changes;

    bool start(const QStringList &options)
    {
        // Lock files and mapping files of the test's own.
        qputenv("QUARN_LOCK_DIR", QFile::encodeName(folder.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        if (!sim.start(options))
            return false;
        qputenv("QUARN_COM1", QFile::encodeName(sim.terminal()));
        QObject::connect(&session, &PortSession::inputChanged,
                         [this](const kv17::InputChange &change) { changes.push_back(change); });
        return true;
    }
    ~Fixture() { session.close(); }

    // Where the simulator's log times sit on this process's monotonic clock.
    double logStart() const
    {
        QFile log(sim.logPath());
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpression start(" clock ([0-9.]+)");
        const auto match = start.match(QString::fromLatin1(log.readLine()));
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    }
};

// The report bytes the simulator sent, with their times on the monotonic clock
// (seconds), after the first skip lines of its log.
std::vector<std::pair<double, int>> sentReports(const SimulatorProcess &sim, double start,
                                                qsizetype skip)
{
    QFile log(sim.logPath());
    std::vector<std::pair<double, int>> sent;
    if (!log.open(QIODevice::ReadOnly))
        return sent;
    const QRegularExpression tx("^([0-9.]+) tx 0x([0-9a-f]{2})$");
    for (qsizetype line = 0; !log.atEnd(); ++line) {
        const QString text = QString::fromLatin1(log.readLine()).trimmed();
        const auto match = tx.match(text);
        if (line >= skip && match.hasMatch())
            sent.emplace_back(start + match.captured(1).toDouble(),
                              match.captured(2).toInt(nullptr, 16));
    }
    return sent;
}

qsizetype logLines(const SimulatorProcess &sim)
{
    QFile log(sim.logPath());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count('\n');
}

// How late each change was stamped after its byte was sent, in milliseconds:
// the reports that changed an input, matched in order with the changes.
std::vector<double> stampErrors(const std::vector<std::pair<double, int>> &sent,
                                const std::vector<kv17::InputChange> &changes,
                                std::array<int, 30> known)
{
    std::vector<double> errors;
    size_t next = 0;
    for (const auto &[time, byte] : sent) {
        const bool on = byte > 0x80;
        const int input = byte - (on ? 0x81 : 0x41);
        if (input < 0 || input >= 30 || known[static_cast<size_t>(input)] == int(on))
            continue;
        known[static_cast<size_t>(input)] = on;
        if (next >= changes.size())
            break;
        const kv17::InputChange &change = changes[next++];
        if (change.input != input || change.on != on)
            return {};
        const double stamped =
            std::chrono::duration<double>(change.stamp.monotonic.time_since_epoch()).count();
        errors.push_back((stamped - time) * 1000.0);
    }
    return errors;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

class TestPortSessionOnSimulator : public QObject
{
    Q_OBJECT

  private slots:
    void slowModuleNeverShowsWrongStates_data();
    void slowModuleNeverShowsWrongStates();
    void reportsStampedOnArrival_data();
    void reportsStampedOnArrival();
};

void TestPortSessionOnSimulator::slowModuleNeverShowsWrongStates_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("allKnown");
    QTest::newRow("prompt module") << 0 << true;
    QTest::newRow("150 ms late") << 150 << false;
    QTest::newRow("250 ms late") << 250 << false;
}

void TestPortSessionOnSimulator::slowModuleNeverShowsWrongStates()
{
    QFETCH(int, delay);
    QFETCH(bool, allKnown);
    Fixture f;
    QVERIFY2(f.start({"--pattern", kPattern, "--reply-delay", QString::number(delay)}),
             qPrintable(f.sim.errorString()));
    QVERIFY(f.session.connectTo(0, false));
    // Whatever still comes late is taken by the session meanwhile.
    QTest::qWait(1000);
    f.session.tick();

    const QString truth = QString(kPattern).remove('_');
    int known = 0;
    for (int input = 0; input < 30; ++input) {
        const kv17::InputValue value = f.session.value(input);
        if (value == kv17::InputValue::Unknown)
            continue;
        ++known;
        const bool on = truth[input] == '1';
        QVERIFY2(value == (on ? kv17::InputValue::On : kv17::InputValue::Off),
                 qPrintable(QStringLiteral("input %1 shown wrong").arg(input + 1)));
    }
    for (const kv17::InputChange &change : f.changes)
        QVERIFY2(change.on == (truth[change.input] == '1'),
                 qPrintable(QStringLiteral("a wrong change of input %1").arg(change.input + 1)));
    if (allKnown)
        QCOMPARE(known, 30);
}

void TestPortSessionOnSimulator::reportsStampedOnArrival_data()
{
    QTest::addColumn<bool>("flood");
    QTest::newRow("single reports") << false;
    QTest::newRow("a flood at line rate") << true;
}

void TestPortSessionOnSimulator::reportsStampedOnArrival()
{
    QFETCH(bool, flood);
    Fixture f;
    QVERIFY2(f.start({"--pattern", kPattern}), qPrintable(f.sim.errorString()));
    QVERIFY(f.session.connectTo(0, false));
    std::array<int, 30> known{};
    for (int input = 0; input < 30; ++input)
        known[static_cast<size_t>(input)] = f.session.value(input) == kv17::InputValue::On;
    f.changes.clear();
    const qsizetype skip = logLines(f.sim);

    // No tick runs here: only the arrival of the bytes can bring the changes.
    if (flood) {
        f.sim.command("flood on");
        QTest::qWait(1500);
        f.sim.command("flood off");
    } else {
        for (int input = 1; input <= 10; ++input) {
            f.sim.command(QByteArray("toggle ") + QByteArray::number(input));
            QTest::qWait(40);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.changes.size(), size_t(10), 5000);
    }
    QTest::qWait(300);

    const std::vector<double> errors =
        stampErrors(sentReports(f.sim, f.logStart(), skip), f.changes, known);
    QVERIFY2(!errors.empty(), "no change matched the reports sent");
    QVERIFY(errors.size() + 2 >= f.changes.size());
    // No stamp before the byte was sent (the log's line is written just
    // after it), and a stamp within 20 ms of it as a rule: the median, since
    // a busy machine may hold up a few.
    const double earliest = *std::min_element(errors.begin(), errors.end());
    QVERIFY2(earliest > -2.0, qPrintable(QString::number(earliest)));
    QVERIFY2(median(errors) < 20.0, qPrintable(QString::number(median(errors))));
}

QTEST_GUILESS_MAIN(TestPortSessionOnSimulator)
#include "tst_portsession_sim.moc"
