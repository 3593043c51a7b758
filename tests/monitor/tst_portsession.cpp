// The port's session against a scripted link: the connect sequence, reports,
// loss, close and the wait for a lost device, as the events and states every
// front end sees.
#include "ScriptedLink.h"

#include <PortSession.h>

#include <filesystem>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using kv17::LinkEventKind;
using kv17::PortSession;
using State = PortSession::State;

namespace {

// Every event as one line: "connected COM1", "on 5 full read", "off 30 report",
// "lost COM1: <reason>" (inputs from 1).
struct EventLog
{
    QStringList lines;
    std::vector<kv17::EventStamp> stamps;

    void listen(PortSession &session)
    {
        QObject::connect(&session, &PortSession::inputChanged, [this](const kv17::InputChange &c) {
            lines << QStringLiteral("%1 %2 %3")
                         .arg(c.on ? "on" : "off")
                         .arg(c.input + 1)
                         .arg(c.source == kv17::ChangeSource::FullRead ? "full read" : "report");
            stamps.push_back(c.stamp);
        });
        QObject::connect(&session, &PortSession::linkEvent, [this](const kv17::LinkEvent &e) {
            QString line =
                QStringLiteral("%1 %2").arg(QLatin1String(kv17::linkEventName(e.kind)),
                                            QString::fromStdString(kv17::portName(e.port)));
            if (!e.reason.empty())
                line += ": " + QString::fromStdString(e.reason);
            lines << line;
            stamps.push_back(e.stamp);
        });
    }
};

struct Fixture
{
    QStringList log;
    ScriptedLink link{log};
    PortSession session{link, [this] { return link.clock(); }};
    EventLog events;
    Fixture() { events.listen(session); }

    void answer(const QList<int> &bytes)
    {
        for (int byte : bytes)
            link.answers.push_back(static_cast<int16_t>(byte));
    }
    void arrive(const QList<int> &bytes)
    {
        for (int byte : bytes)
            link.incoming.push_back(static_cast<int16_t>(byte));
    }
};

// The full read's events for the answers of a module whose inputs are those
// of pattern (input 1 first), leaving out the unanswered groups.
QStringList fullReadEvents(quint32 pattern, const QList<int> &silentGroups = {})
{
    QStringList lines;
    for (int input = 0; input < 30; ++input)
        if (!silentGroups.contains(input / 8))
            lines << QStringLiteral("%1 %2 full read")
                         .arg((pattern >> input) & 1 ? "on" : "off")
                         .arg(input + 1);
    return lines;
}

// A file standing in for a device node. A new one is made beside the path
// and renamed over it, so that it is surely another node than the old one.
void makeNode(const QString &path)
{
    const QString fresh = path + ".new";
    QFile node(fresh);
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    // (std::filesystem's rename replaces an existing file on Windows too.)
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(fresh).toStdString(),
                            QFile::encodeName(path).toStdString(), error);
    QVERIFY2(!error, error.message().c_str());
}

} // namespace

class TestPortSession : public QObject
{
    Q_OBJECT

  private slots:
    void connectSequence_data();
    void connectSequence();
    void reports();
    void lossAndClose_data();
    void lossAndClose();
    void waitForDevice_data();
    void waitForDevice();
    void keepsTryingUntilTheDeviceOpens();
    void refusedTerminalGetsNoQueries();
};

void TestPortSession::connectSequence_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QList<int>>("expectedUnknown");

    QTest::newRow("opens, all groups answer")
        << true << QList<int>{0x01, 0x00, 0x80, 0x20}
        << QStringList{"connected COM2"} + fullReadEvents(0x20800001u) << QList<int>{};
    QTest::newRow("a silent group: no event and no off for its inputs")
        << true << QList<int>{0xFF, -1, 0x00, 0x00}
        << QStringList{"connected COM2"} + fullReadEvents(0xFFu, {1})
        << QList<int>{8, 9, 10, 11, 12, 13, 14, 15};
    QList<int> all;
    for (int input = 0; input < 30; ++input)
        all << input;
    QTest::newRow("does not open")
        << false << QList<int>{} << QStringList{"connect failed COM2: no such device"} << all;
}

void TestPortSession::connectSequence()
{
    QFETCH(bool, opens);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QList<int>, expectedUnknown);

    Fixture f;
    if (!opens)
        f.link.openResults["COM2:9600,N,8,1"] = 0;
    f.answer(answers);
    QSignalSpy states(&f.session, &PortSession::stateChanged);

    QCOMPARE(f.session.connectTo(1, false), opens);

    QCOMPARE(f.events.lines, expectedEvents);
    QCOMPARE(f.log.first(), QString("OPENCOM COM2:9600,N,8,1"));
    QCOMPARE(f.session.state(), opens ? State::Connected : State::NotConnected);
    QCOMPARE(states.size(), opens ? 1 : 0);
    for (int input = 0; input < 30; ++input)
        QCOMPARE(f.session.value(input) == kv17::InputValue::Unknown,
                 expectedUnknown.contains(input));
    // One order for all events, and a full read's values share its time.
    for (size_t i = 0; i < f.events.stamps.size(); ++i)
        QCOMPARE(f.events.stamps[i].sequence, i + 1);
    if (f.events.stamps.size() > 2)
        QCOMPARE(f.events.stamps[1].monotonic, f.events.stamps.back().monotonic);
}

void TestPortSession::reports()
{
    Fixture f;
    f.answer({0x00, 0x00, 0x00, 0x00});
    QVERIFY(f.session.connectTo(0, false));
    f.events.lines.clear();
    const uint64_t beforeReports = f.session.lastSequence();

    // A pulse within one tick keeps both edges, in order; a report of the
    // state already known is no change; junk is nothing.
    f.arrive({0x85, 0x00, 0x45, 0x45, 0x9E});
    f.session.tick();
    QCOMPARE(f.events.lines, (QStringList{"on 5 report", "off 5 report", "on 30 report"}));
    QCOMPARE(f.session.value(4), kv17::InputValue::Off);
    QCOMPARE(f.session.value(29), kv17::InputValue::On);
    QCOMPARE(f.session.inputState()[29], 1);

    // The snapshot: the value, the last state known and the event that set it.
    const kv17::InputSnapshot input5 = f.session.snapshot(4);
    QCOMPARE(input5.value, kv17::InputValue::Off);
    QCOMPARE(input5.sequence, beforeReports + 2);
    QCOMPARE(f.session.snapshot(29).sequence, beforeReports + 3);
    QCOMPARE(f.session.lastSequence(), beforeReports + 3);

    // Closed, every input is unknown but keeps its last state known.
    f.session.close();
    QVERIFY(!f.session.linkLive());
    QCOMPARE(f.session.snapshot(29).value, kv17::InputValue::Unknown);
    QVERIFY(f.session.snapshot(29).lastOn);
}

void TestPortSession::lossAndClose_data()
{
    QTest::addColumn<bool>("lost");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<int>("expectedState");

    const QString reason = "COM1 on /dev/ttyUSB0: the device was disconnected";
    QTest::newRow("lost, reconnect off")
        << true << false << QStringList{"on 2 report", "lost COM1: " + reason} << int(State::Lost);
    QTest::newRow("lost, reconnect on")
        << true << true << QStringList{"on 2 report", "lost COM1: " + reason}
        << int(State::WaitingForDevice);
    QTest::newRow("closed") << false << true << QStringList{"on 2 report", "closed COM1"}
                            << int(State::NotConnected);
}

void TestPortSession::lossAndClose()
{
    QFETCH(bool, lost);
    QFETCH(bool, reconnect);
    QFETCH(QStringList, expectedEvents);
    QFETCH(int, expectedState);

    Fixture f;
    f.session.setReconnectAutomatically(reconnect);
    f.answer({0x00, 0x00, 0x00, 0x00});
    QVERIFY(f.session.connectTo(0, false));
    f.events.lines.clear();
    f.log.clear();

    // A report that came before the loss is applied before it is told.
    f.arrive({0x82});
    if (lost) {
        f.link.lost = true;
        f.session.tick();
    } else {
        f.session.tick();
        f.session.close();
    }
    QCOMPARE(f.events.lines, expectedEvents);
    QCOMPARE(int(f.session.state()), expectedState);
    // The port is let go at once, and nothing is known any more.
    QCOMPARE(f.log.count("CLOSECOM"), 1);
    for (int input = 0; input < 30; ++input)
        QCOMPARE(f.session.value(input), kv17::InputValue::Unknown);
    // Nothing more happens on the link.
    f.log.clear();
    f.session.tick();
    QVERIFY(linkCalls(f.log).isEmpty());
}

void TestPortSession::waitForDevice_data()
{
    QTest::addColumn<QString>("whileWaiting"); // what happens to the device
    QTest::addColumn<bool>("expectedBack");

    QTest::newRow("never went away") << "nothing" << false;
    QTest::newRow("never went away, tried again as a service does") << "retry stayed" << true;
    QTest::newRow("replaced by a new node") << "replace" << true;
    QTest::newRow("back before the first look (before OK)") << "replace at once" << true;
    QTest::newRow("gone, then back as the same path") << "remove, then create" << true;
    QTest::newRow("gone and stays gone") << "remove" << false;
    QTest::newRow("reconnect switched off meanwhile") << "switch off, replace" << false;
}

void TestPortSession::waitForDevice()
{
    QFETCH(QString, whileWaiting);
    QFETCH(bool, expectedBack);
    if (whileWaiting == "replace" && kv17::PortWatch::kRetryDeviceThatStays)
        QSKIP("This system does not tell a replaced device from the one before it "
              "(Windows): the retry of a device that stayed finds it instead.");

    QTemporaryDir dir;
    const QString device = dir.filePath("ttyUSB0");
    makeNode(device);
    Fixture f;
    f.link.devices[1] = device;
    f.session.setReconnectAutomatically(true);
    f.session.setRetryDeviceThatStayed(whileWaiting == "retry stayed");
    f.answer({0x00, 0x00, 0x00, 0x00});
    QVERIFY(f.session.connectTo(0, false));
    QSignalSpy back(&f.session, &PortSession::deviceBack);

    f.link.lost = true;
    if (whileWaiting == "replace at once" || whileWaiting.startsWith("remove"))
        QFile::remove(device);
    f.session.tick();
    QCOMPARE(f.session.state(), State::WaitingForDevice);
    if (whileWaiting == "replace at once")
        makeNode(device);
    const auto look = PortSession::kDeviceCheckInterval + std::chrono::milliseconds(500);
    QTest::qWait(static_cast<int>(look.count()));
    if (whileWaiting == "replace" || whileWaiting == "switch off, replace") {
        if (whileWaiting.startsWith("switch off")) {
            f.session.setReconnectAutomatically(false);
            QCOMPARE(f.session.state(), State::Lost);
        }
        makeNode(device);
    } else if (whileWaiting == "remove, then create") {
        makeNode(device);
    }

    if (expectedBack) {
        const auto retry = PortSession::kRetryInterval + 2 * PortSession::kDeviceCheckInterval;
        QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, int(retry.count()));
        QCOMPARE(back.at(0).at(0).toInt(), 0);
        QCOMPARE(f.session.state(), State::Lost);
    } else {
        QTest::qWait(static_cast<int>(2 * look.count()));
        QCOMPARE(back.size(), 0);
    }
}

void TestPortSession::keepsTryingUntilTheDeviceOpens()
{
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyUSB0");
    makeNode(device);
    Fixture f;
    f.link.devices[1] = device;
    f.session.setReconnectAutomatically(true);
    f.answer({0x00, 0x00, 0x00, 0x00});
    QVERIFY(f.session.connectTo(0, false));
    // The front end connects whenever the device is back, as the window does.
    QSignalSpy back(&f.session, &PortSession::deviceBack);
    QObject::connect(&f.session, &PortSession::deviceBack, &f.session,
                     [&f](int port) { f.session.connectTo(port); });

    f.link.lost = true;
    f.session.tick();
    f.link.lost = false;
    // Back, but still probed by a driver: the first open fails.
    f.link.openResults["COM1:9600,N,8,1"] = 0;
    makeNode(device);
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 5000);
    QCOMPARE(f.session.state(), State::WaitingForDevice);
    QVERIFY(f.events.lines.last().startsWith("connect failed COM1"));

    // The session tries again by itself, and connects once it opens.
    f.link.openResults.remove("COM1:9600,N,8,1");
    f.answer({0x01, 0x00, 0x00, 0x00});
    const auto retry = PortSession::kRetryInterval + 2 * PortSession::kDeviceCheckInterval;
    QTRY_COMPARE_WITH_TIMEOUT(f.session.state(), State::Connected, int(retry.count()));
    QCOMPARE(back.size(), 2);
    QCOMPARE(f.session.value(0), kv17::InputValue::On);

    // Switched off, a failed reconnect ends the wait.
    f.session.setReconnectAutomatically(false);
    f.link.lost = true;
    f.session.tick();
    QCOMPARE(f.session.state(), State::Lost);
}

void TestPortSession::refusedTerminalGetsNoQueries()
{
    // A lost port's freed device node taken by a terminal in use: the device
    // counts as back, the library refuses it, and not one query is sent.
    Fixture f;
    f.answer({0x00, 0x00, 0x00, 0x00});
    QVERIFY(f.session.connectTo(0, false));
    f.link.lost = true;
    f.session.tick();
    f.log.clear();
    f.events.lines.clear();
    f.link.openResults["COM1:9600,N,8,1"] = 0;
    f.link.openErrors["COM1:9600,N,8,1"] = "the terminal of a session in use";

    QVERIFY(!f.session.connectTo(0));
    QCOMPARE(linkCalls(f.log), (QStringList{"CLOSECOM", "OPENCOM COM1:9600,N,8,1"}));
    QCOMPARE(f.events.lines, QStringList{"connect failed COM1: the terminal of a session in use"});
}

QTEST_GUILESS_MAIN(TestPortSession)
#include "tst_portsession.moc"
