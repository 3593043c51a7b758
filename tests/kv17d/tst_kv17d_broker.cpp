// kv17d end to end: the real program against the simulator on a
// pseudo-terminal and Debian's mosquitto on a loopback port, watched by a
// real MQTT subscriber. Start-up, changes, a silent group, the module and the
// broker going away and coming back, what Home Assistant shows of an input
// whose group falls silent, Home Assistant's restart, a crash, TLS with a
// password, bad configurations, a busy port's log, and eight instances at once.
#include "Kv17dFixture.h"
#include "Kv17dProcess.h"
#include "MosquittoBroker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <csignal>
#include <memory>

using namespace kv17dtest;

namespace {

// The bound for every QTRY wait in these tests; a condition not met within 15 seconds fails the
// test.
constexpr int kTimeoutMs = 15000;
const QString kAllOn = QString(30, '1');

// The CPU time a process has used, in seconds.
double cpuSeconds(qint64 pid)
{
    // Returns -1 when the process's stat file cannot be opened, so a caller subtracting two
    // readings gets a meaningless difference if the process has gone.
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are counted in clock ticks, so dividing by the ticks per second gives
    // seconds: 250 ticks at 100 ticks a second is 2.5 s. A missing field reads as 0 through
    // value().
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A payload that is not a JSON object gives an empty object, so every field read from it falls
// back to its default.
QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Every payload on the module's event topic, in the order the subscriber received them, including
// repeats the broker delivered twice.
QList<QJsonObject> events(const MqttSubscriber &subscriber, const QString &module)
{
    QList<QJsonObject> found;
    for (const ReceivedMessage &message : subscriber.messagesOn(topic(module, "event")))
        found << json(message.payload);
    return found;
}

// True only when the program finished within 30 s, exited normally and returned 0; otherwise its
// merged output is logged as a warning.
bool runs(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Closing its input means a program that reads standard input sees end of file instead of
    // waiting until the timeout.
    process.closeWriteChannel();
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
    return ok;
}

// A certificate authority and a certificate for localhost signed by it.
bool makeCertificates(const QString &folder, const QString &name)
{
    // Every file is prefixed with name, so the "right" and "other" sets can share one folder;
    // server.ext is shared and rewritten on each call.
    const QString ca = folder + "/" + name;
    const QString openssl = "openssl";
    QFile extensions(folder + "/server.ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // The subject alternative names let a client accept the certificate whether it connects as
    // localhost or as 127.0.0.1.
    extensions.write("subjectAltName = DNS:localhost, IP:127.0.0.1\n");
    extensions.close();
    // Three steps that must run in order: a self-signed CA, a key and signing request for
    // localhost, then the CA signing that request. The && chain stops at the first failure.
    return runs(openssl,
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=kv17 test " + name, "-keyout", ca + "-ca.key", "-out", ca + "-ca.pem"}) &&
           runs(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                          "-keyout", ca + "-server.key", "-out", ca + "-server.csr"}) &&
           runs(openssl, {"x509", "-req", "-in", ca + "-server.csr", "-CA", ca + "-ca.pem",
                          "-CAkey", ca + "-ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                          folder + "/server.ext", "-out", ca + "-server.pem"});
}

// What Home Assistant shows for one MQTT binary sensor, by its reading rules
// applied to the messages a subscriber got (retained ones included), in
// order, up to index end: the discovery config names the state topic, its
// payload_on and payload_off, and the availability topic with its payloads.
// A state payload that is payload_on is "on", payload_off "off", "None"
// "unknown"; any other payload, an empty one too, leaves the state as it
// was. With an availability topic the sensor is "unavailable" until
// payload_available arrives and after payload_not_available. Retained
// messages that came before the config count as Home Assistant's own
// subscription would get them: at the config.
QString homeAssistantShows(const QList<ReceivedMessage> &messages, const QString &configTopic,
                           qsizetype end)
{
    // Stays empty until the first message on configTopic; read dereferences it, so read is only
    // called once it is set.
    std::optional<QJsonObject> config;
    QString state = "unknown";
    bool available = false;
    // Applies one message by the current config's rules; a topic can match both the state and the
    // availability topic, and both checks run.
    const auto read = [&](const QString &topic, const QByteArray &payload) {
        if (topic == (*config)["state_topic"].toString()) {
            if (payload == (*config)["payload_on"].toString().toUtf8())
                state = "on";
            else if (payload == (*config)["payload_off"].toString().toUtf8())
                state = "off";
            else if (payload == "None")
                state = "unknown";
        }
        if (topic == (*config)["availability_topic"].toString()) {
            if (payload == (*config)["payload_available"].toString().toUtf8())
                available = true;
            else if (payload == (*config)["payload_not_available"].toString().toUtf8())
                available = false;
        }
    };
    // The last retained payload per topic seen before the config. QMap replays them in key order,
    // not arrival order, which is enough because only one state topic and one availability topic
    // matter.
    QMap<QString, QByteArray> retainedBefore;
    // std::min lets end run past the list; an end of 0 returns "absent". Example: [retained
    // input/3 "ON", config, status "online"] at end 3 gives "on": the ON is replayed at the
    // config, then online makes it available.
    for (qsizetype i = 0; i < std::min(end, messages.size()); ++i) {
        const ReceivedMessage &message = messages[i];
        // A later config replaces the earlier one but does not replay anything; only the first
        // config triggers the replay.
        if (message.topic == configTopic) {
            const bool first = !config;
            config = json(message.payload);
            if (first) {
                for (auto it = retainedBefore.cbegin(); it != retainedBefore.cend(); ++it)
                    read(it.key(), it.value());
            }
        } else if (config) {
            read(message.topic, message.payload);
        } else if (message.retained) {
            retainedBefore[message.topic] = message.payload;
        }
    }
    // No config at all: the sensor does not exist for Home Assistant.
    if (!config)
        return "absent";
    // A config without availability_topic is never unavailable, whatever the status topic says.
    if (config->contains("availability_topic") && !available)
        return "unavailable";
    return state;
}

// A broker, a subscriber (to everything, or to one topic filter), the
// simulator, and kv17d on it as module m1: where most of these tests start.
struct OneModule
{
    // Destroyed in reverse order of declaration: kv17d first, then the simulator, the subscriber
    // and the broker last.
    MosquittoBroker broker;
    MqttSubscriber subscriber;
    SimulatorProcess sim;
    Kv17dProcess kv17d;

    // Empty when all of it runs; else what did not start.
    QString start(const QStringList &simulatorOptions, const QString &subscription = {})
    {
        // The broker starts first because the subscriber and kv17d need its port; the simulator
        // must run before kv17d because kv17d is given its terminal.
        if (!broker.start())
            return broker.errorString();
        if (!(subscription.isEmpty() ? subscriber.start(broker.port())
                                     : subscriber.start(broker.port(), subscription)))
            return "the subscriber did not start";
        if (!sim.start(simulatorOptions))
            return sim.errorString();
        // The simulator's pseudo-terminal becomes port 1, which the configuration's module m1 is
        // read from.
        kv17d.setPort(1, sim.terminal());
        if (!kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")))
            return "kv17d did not start";
        return {};
    }
};

} // namespace

// Each private slot is one test; a slot with a _data companion runs once per row that companion
// adds.
class TestKv17dBroker : public QObject
{
    Q_OBJECT

  private slots:
    void startUpAndCleanEnd();
    void otherStopSignals_data();
    void otherStopSignals();
    void portAbsentAtStartUp();
    void changesArriveStampedAndInOrder();
    void silentGroupPublishesNoneUntilReported();
    void homeAssistantNeverShowsAnEarlierRunsOn();
    void fullReadNeverPublishesAWrongState_data();
    void fullReadNeverPublishesAWrongState();
    void moduleLostAndBack();
    void brokerRestartLosesNothing();
    void brokerAbsentAtStartUp();
    void homeAssistantOnlineGetsTheConfigsAgain();
    void killedKv17dLeavesTheLastWill();
    void tlsWithPassword();
    void badConfigurations_data();
    void badConfigurations();
    void busyPortToldOncePerReason();
    void eightInstancesOnOneBroker();
};

// The start-up path: retained states, discovery configs and status, then a SIGTERM that must leave
// offline, no lock file and a closed port.
void TestKv17dBroker::startUpAndCleanEnd()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "101100111000101011110000110101"}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    // The names section gives input 5 a name, which must show up in that input's discovery config.
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "plant-a-com1",
                                                    "[names.COM1]\n5 = Door closed\n")));

    // Only once online is published are the states compared, and without retrying, so every state
    // must already have been published when the status says online.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("plant-a-com1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    QCOMPARE(publishedStates(subscriber, "plant-a-com1"), sim.state().value_or(""));
    // One discovery config per input, 30 in all.
    QCOMPARE(subscriber.countStartingWith("homeassistant/binary_sensor/plant-a-com1/"), 30);
    const auto door = subscriber.last("homeassistant/binary_sensor/plant-a-com1/input5/config");
    QVERIFY(door);
    QCOMPARE(json(*door)["name"].toString(), "Door closed");
    QCOMPARE(json(*door)["state_topic"].toString(), "kv17/plant-a-com1/input/5");

    // A newcomer gets the whole truth from the retained messages.
    MqttSubscriber late;
    QVERIFY(late.start(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(late, "plant-a-com1"), sim.state().value_or(""),
                              kTimeoutMs);
    // Everything the newcomer gets must be retained: nothing live is published while the module
    // stays unchanged.
    for (const ReceivedMessage &message : late.messages())
        QVERIFY2(message.retained, qPrintable(message.topic));
    QCOMPARE(late.last(topic("plant-a-com1", "status")).value_or(""), QByteArray("online"));
    QCOMPARE(late.countStartingWith("homeassistant/binary_sensor/plant-a-com1/"), 30);
    // Events are never retained, so a newcomer sees none of them.
    QCOMPARE(late.count(topic("plant-a-com1", "event")), 0);

    // The clean end: offline, the broker left, the port closed, status 0.
    QVERIFY(QDir(kv17d.lockFolder()).entryList(QDir::Files).size() > 0);
    QElapsedTimer stopping;
    stopping.start();
    // Sends SIGTERM and waits up to 5 s for the process to end.
    QVERIFY(kv17d.terminate(5000));
    qInfo("kv17d ended %lld ms after SIGTERM", static_cast<long long>(stopping.elapsed()));
    QCOMPARE(kv17d.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(kv17d.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("plant-a-com1", "status")).value_or(""),
                              QByteArray("offline"), kTimeoutMs);
    // The lock file kv17d held while running must be gone after the clean end.
    QCOMPARE(QDir(kv17d.lockFolder()).entryList(QDir::Files), QStringList());
    // The simulator logs the peer closing the terminal exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(sim.countStartingWith("peer closed"), 1, kTimeoutMs);
    // No reconnection attempt may be logged while shutting down.
    QVERIFY(!kv17d.errors().contains("trying again"));
}

void TestKv17dBroker::otherStopSignals_data()
{
    // Each row sends one signal; both must end kv17d as cleanly as SIGTERM does.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestKv17dBroker::otherStopSignals()
{
    QFETCH(int, signal);
    OneModule f;
    // The subscriber watches only the status topic, so last() is not disturbed by other traffic.
    const QString failed = f.start(QStringList{}, "kv17/m1/status");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.last("kv17/m1/status").value_or(""),
                              QByteArray("online"), kTimeoutMs);
    ::kill(static_cast<pid_t>(f.kv17d.pid()), signal);
    // The process must end by itself within 5 s of the signal.
    QVERIFY(f.kv17d.process().waitForFinished(5000));
    QCOMPARE(f.kv17d.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(f.kv17d.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.last("kv17/m1/status").value_or(""),
                              QByteArray("offline"), kTimeoutMs);
    // The lock file is removed on this path too.
    QCOMPARE(QDir(f.kv17d.lockFolder()).entryList(QDir::Files), QStringList());
}

void TestKv17dBroker::portAbsentAtStartUp()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    QTemporaryDir folder;
    // A path in an empty temporary folder, so the port does not exist yet when kv17d starts.
    const QString link = folder.filePath("module-com1");
    Kv17dProcess kv17d;
    kv17d.setPort(1, link);
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    // With its port missing the module is published as offline, not left without a status.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("offline"), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(kv17d.errors().contains("cannot open"), kTimeoutMs);

    // The module is plugged in later: kv17d finds it by itself.
    SimulatorProcess sim;
    // The simulator creates the link at the path kv17d already watches; pattern 0x7 puts inputs 1
    // to 3 on, as the comparison below expects.
    QVERIFY(sim.start({"--link", link, "--pattern", "0x7"}));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    QCOMPARE(publishedStates(subscriber, "m1"), "111" + QString(27, '0'));
    // One line for the port that would not open, however often it was tried.
    QCOMPARE(kv17d.errors().count("kv17d: COM1: cannot open"), 1);
}

void TestKv17dBroker::changesArriveStampedAndInOrder()
{
    OneModule f;
    const QString failed = f.start(QStringList{});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // With no options every input starts off.
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(f.subscriber, "m1"), QString(30, '0'), kTimeoutMs);
    // The first full read gives one event per input, 30 before any change.
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.count(topic("m1", "event")), 30, kTimeoutMs);

    double uncertainty = 0;
    // The epoch and its uncertainty are taken before the change, so the state command's log line
    // is not confused with the change.
    const std::optional<double> epoch = simulatorEpochMs(f.sim, &uncertainty);
    QVERIFY(epoch);
    f.sim.command("on 5");
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.count(topic("m1", "event")), 31, kTimeoutMs);
    QCOMPARE(f.subscriber.last(topic("m1", "input/5")).value_or(""), QByteArray("ON"));
    const QJsonObject event = events(f.subscriber, "m1").last();
    QCOMPARE(event["input"].toInt(), 5);
    QCOMPARE(event["state"].toString(), "ON");
    QCOMPARE(event["source"].toString(), "report");
    // The simulator's send of the report for input 5 must be logged exactly once, so its time is
    // unambiguous.
    const QList<double> sent = logTimes(f.sim, "tx 0x85");
    QCOMPARE(sent.size(), 1);
    // The event's stamp minus the wall time of the send: with an epoch of 1,000,000 ms and a send
    // at 2.5 s, the send was at 1,002,500 ms, and a stamp of 1,002,503 ms gives a lag of 3 ms.
    const double lag = isoTimeMs(event["time"].toString()) - (*epoch + sent[0] * 1000.0);
    qInfo("stamp - send: %.1f ms (clock comparison within %.2f ms)", lag, uncertainty);
    // The stamp has whole milliseconds; the clocks are compared within the round
    // trip; the simulator logs a byte just after it sends it, later still on a
    // loaded machine or under the sanitizers.
    QVERIFY2(lag > -5.0 - uncertainty && lag < 20.0 + uncertainty,
             qPrintable(QString::number(lag)));

    // A pulse of 30 ms: two events, on then off, in order.
    f.sim.command("on 7");
    // The gap between on and off; the stamps must differ by at least 25 ms, which leaves room for
    // whole-millisecond stamps and timer slack.
    QTest::qWait(30);
    f.sim.command("off 7");
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.count(topic("m1", "event")), 33, kTimeoutMs);
    const QList<QJsonObject> all = events(f.subscriber, "m1");
    // Events 0 to 29 are the full read and 30 is input 5, so the pulse takes indices 31 and 32.
    const QJsonObject on = all[31];
    const QJsonObject off = all[32];
    QCOMPARE(on["input"].toInt(), 7);
    QCOMPARE(on["state"].toString(), "ON");
    QCOMPARE(off["input"].toInt(), 7);
    QCOMPARE(off["state"].toString(), "OFF");
    QVERIFY(off["sequence"].toDouble() > on["sequence"].toDouble());
    QVERIFY(isoTimeMs(off["time"].toString()) - isoTimeMs(on["time"].toString()) >= 25);
    QCOMPARE(f.subscriber.last(topic("m1", "input/7")).value_or(""), QByteArray("OFF"));
}

void TestKv17dBroker::silentGroupPublishesNoneUntilReported()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    SimulatorProcess sim;
    // Inputs 9 to 16 do not answer; all are off but 1.
    QVERIFY(sim.start({"--ignore-query", "0x21", "--pattern", "0x1"}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    // Input 1 on, inputs 9 to 16 unknown because their group never answers, all others off.
    const QString expected = "10000000--------00000000000000";
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    // Compared without retrying as soon as online arrives: the states must be in before the
    // status.
    QCOMPARE(publishedStates(subscriber, "m1"), expected);
    QCOMPARE(subscriber.countStartingWith("homeassistant/binary_sensor/m1/"), 30);
    // Unknown, as Home Assistant reads it, and never OFF.
    for (int input = 9; input <= 16; ++input) {
        // Exactly one message per silent input, and it is "None": never an OFF first and a
        // correction later.
        const auto states = subscriber.messagesOn(topic("m1", QString("input/%1").arg(input)));
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0].payload, QByteArray("None"));
    }
    // The events may follow "online": those of a full read done before the
    // broker was reached are sent after the states and the status.
    QTRY_COMPARE_WITH_TIMEOUT(events(subscriber, "m1").size(), 22, kTimeoutMs);

    // A report from the module makes input 12 known while the rest of its group stays unknown.
    sim.command("on 12");
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(subscriber, "m1"),
                              QString("10000000---1----00000000000000"), kTimeoutMs);
}

void TestKv17dBroker::homeAssistantNeverShowsAnEarlierRunsOn()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Home Assistant, connected all along.
    MqttSubscriber homeAssistant;
    // Subscribed before either run, so it sees the earlier run's retained and live messages as
    // Home Assistant would.
    QVERIFY(homeAssistant.start(broker.port()));
    const QString input3 = "homeassistant/binary_sensor/m1/input3/config";
    const QString input9 = "homeassistant/binary_sensor/m1/input9/config";
    // Reads every message received so far, from both runs.
    const auto shows = [&](const QString &config) {
        return homeAssistantShows(homeAssistant.messages(), config,
                                  homeAssistant.messages().size());
    };

    // An earlier run: input 3 on.
    {
        SimulatorProcess sim;
        QVERIFY(sim.start({"--pattern", "0x4"}));
        Kv17dProcess kv17d;
        kv17d.setPort(1, sim.terminal());
        QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
        QTRY_COMPARE_WITH_TIMEOUT(shows(input3), QString("on"), kTimeoutMs);
        QVERIFY(kv17d.terminate(5000));
        // After the earlier run ends, input 3 keeps its retained ON but shows as unavailable
        // through the status.
        QTRY_COMPARE_WITH_TIMEOUT(shows(input3), QString("unavailable"), kTimeoutMs);
    }

    // This run: input 3 is still on, but its group (inputs 1 to 8) does not
    // answer the full read.
    const qsizetype runStart = homeAssistant.messages().size();
    SimulatorProcess sim;
    // The group holding input 3 stays silent, so this run can publish nothing but None for it
    // while the old ON is still retained.
    QVERIFY(sim.start({"--ignore-query", "0x20", "--pattern", "0x4"}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    QTRY_COMPARE_WITH_TIMEOUT(homeAssistant.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    // None makes the sensor unknown, replacing the earlier run's on.
    QCOMPARE(shows(input3), QString("unknown"));
    // Input 9 is in a group that answers, so it is known to be off.
    QCOMPARE(shows(input9), QString("off"));
    // Not for a moment on, message after message.
    const QList<ReceivedMessage> received = homeAssistant.messages();
    // Every prefix of the messages from this run's start is checked: had online come before input
    // 3's None, the old retained ON would show as on for that moment.
    for (qsizetype end = runStart; end <= received.size(); ++end)
        QVERIFY2(homeAssistantShows(received, input3, end) != "on",
                 qPrintable(QString::number(end)));
    // Home Assistant started afresh sees the retained messages alone.
    MqttSubscriber restarted;
    // A fresh subscriber gets only retained messages, and must still end up at unknown.
    QVERIFY(restarted.start(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(
        homeAssistantShows(restarted.messages(), input3, restarted.messages().size()),
        QString("unknown"), kTimeoutMs);
    // A plain subscriber tells unknown from off.
    QCOMPARE(restarted.last(topic("m1", "input/3")).value_or(""), QByteArray("None"));
    // The answered group is published as OFF, distinct from the None of the silent group.
    QCOMPARE(restarted.last(topic("m1", "input/9")).value_or(""), QByteArray("OFF"));

    // The module's report makes it known.
    sim.command("off 3");
    // The report turns input 3 from unknown into off.
    QTRY_COMPARE_WITH_TIMEOUT(shows(input3), QString("off"), kTimeoutMs);
}

void TestKv17dBroker::fullReadNeverPublishesAWrongState_data()
{
    // Each row gives the simulator's options and the states expected after the full read.
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QString>("expected"); // the module's inputs, - where unknown

    // Input 5 goes on as 0x20 comes: 0x85, then the reply 0x10.
    QTest::newRow("a report racing the first query")
        << QStringList{"--race", "0x20:5"} << "000010000000000000000000000000";
    // The silent group and the late replies together must leave every input unknown, input 30
    // aside, which the test sets from the simulator.
    QTest::newRow("a silent group, then replies 130 ms late")
        << QStringList{"--ignore-query", "0x20",
                       "--reply-delay",  "130",
                       "--pattern",      "00000000_11111111_00000000_111111"}
        << QString(30, '-');
}

void TestKv17dBroker::fullReadNeverPublishesAWrongState()
{
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QString, expected);

    OneModule m;
    const QString problem = m.start(simulatorOptions);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTRY_COMPARE_WITH_TIMEOUT(m.subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    // A report after the full read: whatever the full read published is in by then.
    m.sim.command("toggle 30");
    // The simulator's state just after the toggle; input 30 is then known from the report and the
    // only input whose expectation comes from the module.
    const QString truth = m.sim.state().value_or("");
    QCOMPARE(truth.size(), 30);
    // Replaces the placeholder for input 30 with its true value, the last character of the 30.
    expected[29] = truth[29];
    // Waiting for input 30 also waits for everything the full read published before it.
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(m.subscriber, "m1"), expected, kTimeoutMs);
    // Not even for a moment: every state published was the module's.
    for (int input = 1; input < 30; ++input) {
        // For an input expected '1' only ON or None passes; for any other only OFF or None.
        const QByteArray right = expected[input - 1] == '1' ? "ON" : "OFF";
        for (const ReceivedMessage &message :
             m.subscriber.messagesOn(topic("m1", QString("input/%1").arg(input))))
            QVERIFY2(message.payload == "None" || message.payload == right,
                     qPrintable(QString("input %1: %2").arg(input).arg(message.payload)));
    }
}

void TestKv17dBroker::moduleLostAndBack()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    QTemporaryDir folder;
    const QString link = folder.filePath("module-com1");
    // Held by pointer so the module can be killed and a new one started on the same link.
    auto sim = std::make_unique<SimulatorProcess>();
    QVERIFY(sim->start({"--link", link, "--pattern", "0x3"}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, link);
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);

    QElapsedTimer lost;
    lost.start();
    // Killing the simulator takes the terminal away, as unplugging the module would.
    QVERIFY(sim->kill());
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("offline"), kTimeoutMs);
    qInfo("offline %lld ms after the module went", static_cast<long long>(lost.elapsed()));
    // The last known states stay, marked unavailable by the status.
    QCOMPARE(publishedStates(subscriber, "m1"), "11" + QString(28, '0'));

    // A new module at the same link, with inputs 29 and 30 on, the only ones the comparison below
    // expects on.
    sim = std::make_unique<SimulatorProcess>();
    QVERIFY(sim->start({"--link", link, "--pattern", "0x30000000"}));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(subscriber, "m1"), QString(28, '0') + "11",
                              kTimeoutMs);
    // The simulator must log receiving 0x23 at least once, so kv17d is talking to the new module
    // and not just publishing.
    QTRY_VERIFY_WITH_TIMEOUT(sim->count("rx 0x23") >= 1, kTimeoutMs);
    // Losing the module must not end kv17d.
    QCOMPARE(kv17d.process().state(), QProcess::Running);
}

void TestKv17dBroker::brokerRestartLosesNothing()
{
    MosquittoBroker broker;
    MosquittoBroker::Options options;
    // Persistence keeps retained messages and queued ones across the restart.
    options.persistence = true;
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    MqttSubscriber::Options subscription;
    // A persistent id keeps the subscriber's session, so the broker queues what is published for
    // it while it is away.
    subscription.persistentId = "kv17d-test-watcher";
    QVERIFY(subscriber.start(broker.port(), subscription));
    SimulatorProcess sim;
    QVERIFY(sim.start({}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    // The full read's 30 events must be in before the broker stops.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(topic("m1", "event")), 30, kTimeoutMs);

    broker.stop();
    // The module goes on while the broker is away, and kv17d with it.
    const double cpuBefore = cpuSeconds(kv17d.pid());
    // Times the whole absence for the CPU check.
    QElapsedTimer away;
    away.start();
    // Changes made while the broker is down; their events must all arrive after it returns.
    sim.command("on 3");
    sim.command("off 3");
    sim.command("on 4");
    // Input 4 is already on and input 3 already off, so set turns on inputs 1 to 3, 5 to 10 and
    // 30: 10 changes, after the 3 above.
    sim.command("set 111111111100000000000000000001");
    QTRY_COMPARE_WITH_TIMEOUT(sim.countStartingWith("tx 0x"), 4 + 3 + 10, kTimeoutMs);
    QTest::qWait(2000); // kv17d keeps trying the broker meanwhile
    const double cpu = cpuSeconds(kv17d.pid()) - cpuBefore;
    qInfo("CPU while the broker was away: %.3f s in %.1f s", cpu,
          static_cast<double>(away.elapsed()) / 1000.0);
    // Less than half the wall time: away for 2.4 s allows under 1.2 s of CPU, which a loop
    // retrying the broker without waiting would exceed.
    QVERIFY2(cpu < 0.5 * static_cast<double>(away.elapsed()) / 1000.0, "a busy loop");

    // The broker comes back on the same port with its persisted state.
    QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(subscriber, "m1"),
                              QString("111111111100000000000000000001"), kTimeoutMs);
    // QoS 1 is at least once: a message the broker had not confirmed to the
    // subscriber before its restart comes again. The sequence numbers tell.
    const auto distinctEvents = [&] {
        // Keeps the first event of each sequence number, in arrival order.
        QList<QJsonObject> distinct;
        QSet<qint64> seen;
        for (const QJsonObject &event : events(subscriber, "m1")) {
            const auto sequence = static_cast<qint64>(event["sequence"].toDouble());
            if (!seen.contains(sequence))
                distinct << event;
            seen.insert(sequence);
        }
        return distinct;
    };
    // 30 from the full read, 3 from the single commands and 10 from set.
    QTRY_COMPARE_WITH_TIMEOUT(distinctEvents().size(), 30 + 3 + 10, kTimeoutMs);
    QCOMPARE(subscriber.last(topic("m1", "status")).value_or(""), QByteArray("online"));
    const QList<QJsonObject> all = distinctEvents();
    QStringList changes;
    // From index 30 on, the changes made while the broker was away; each must have a higher
    // sequence number than the one before.
    for (qsizetype i = 30; i < all.size(); ++i) {
        changes << QString("%1 %2").arg(all[i]["input"].toInt()).arg(all[i]["state"].toString());
        QVERIFY(all[i]["sequence"].toDouble() > all[i - 1]["sequence"].toDouble());
    }
    // The three single changes in order, then set's first change, input 1.
    QCOMPARE(changes.mid(0, 4), (QStringList{"3 ON", "3 OFF", "4 ON", "1 ON"}));
    // Set's change on input 30 comes last.
    QCOMPARE(changes.last(), "30 ON");
    QCOMPARE(kv17d.process().state(), QProcess::Running);
}

void TestKv17dBroker::brokerAbsentAtStartUp()
{
    // Only constructed here; kv17d is given its port while nothing listens on it yet.
    MosquittoBroker broker;
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x2AAAAAAA"}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    // The module is read with no broker in sight.
    QTRY_VERIFY_WITH_TIMEOUT(sim.count("rx 0x23") >= 1, kTimeoutMs);
    // A change made while no broker is reachable.
    sim.command("on 1");
    // The report for input 1 must be sent exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("tx 0x81"), 1, kTimeoutMs);
    // kv17d must log that it keeps trying the broker.
    QTRY_VERIFY_WITH_TIMEOUT(kv17d.errors().contains("trying again"), kTimeoutMs);

    // The broker starts late on the port kv17d already tries.
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    // The states must include input 1's change made while the broker was missing.
    QTRY_COMPARE_WITH_TIMEOUT(publishedStates(subscriber, "m1"), sim.state().value_or(""),
                              kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.countStartingWith("homeassistant/binary_sensor/m1/"), 30,
                              kTimeoutMs);
}

void TestKv17dBroker::homeAssistantOnlineGetsTheConfigsAgain()
{
    OneModule f;
    // The subscriber sees only discovery configs, so total() counts them and nothing else.
    const QString failed = f.start(QStringList{}, "homeassistant/binary_sensor/#");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // One config per input.
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.total(), 30, kTimeoutMs);

    // Home Assistant's online message must make kv17d publish all 30 configs again, doubling the
    // count.
    f.subscriber.publish("homeassistant/status", "online");
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.total(), 60, kTimeoutMs);
    // Nothing but configs may be sent in response.
    for (const ReceivedMessage &message : f.subscriber.messages())
        QVERIFY(message.topic.endsWith("/config"));
}

void TestKv17dBroker::killedKv17dLeavesTheLastWill()
{
    OneModule f;
    const QString failed = f.start(QStringList{}, "kv17/m1/status");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.last("kv17/m1/status").value_or(""),
                              QByteArray("online"), kTimeoutMs);
    ::kill(static_cast<pid_t>(f.kv17d.pid()), SIGKILL);
    // The broker publishes the last will itself, since the killed process cannot say goodbye.
    QTRY_COMPARE_WITH_TIMEOUT(f.subscriber.last("kv17/m1/status").value_or(""),
                              QByteArray("offline"), kTimeoutMs);
    // Retained: a newcomer learns it too.
    MqttSubscriber late;
    // A subscriber arriving after the kill still gets offline, so the will is retained.
    QVERIFY(late.start(f.broker.port(), "kv17/m1/status"));
    QTRY_COMPARE_WITH_TIMEOUT(late.last("kv17/m1/status").value_or(""), QByteArray("offline"),
                              kTimeoutMs);
}

void TestKv17dBroker::tlsWithPassword()
{
    QTemporaryDir folder;
    // Two separate authorities; the "other" one signs a certificate kv17d must not accept.
    QVERIFY(makeCertificates(folder.path(), "right"));
    QVERIFY(makeCertificates(folder.path(), "other"));
    const QString passwords = folder.filePath("passwords");
    // Creates the broker's password file for user plant; the password holds a space, so it must be
    // read as a whole line.
    QVERIFY(runs("mosquitto_passwd", {"-c", "-b", passwords, "plant", "Tr1cky pass"}));
    const QString passwordFile = folder.filePath("kv17d.password");
    const QString wrongPasswordFile = folder.filePath("wrong.password");
    {
        QFile right(passwordFile);
        QVERIFY(right.open(QIODevice::WriteOnly));
        right.write("Tr1cky pass\n");
        QFile wrong(wrongPasswordFile);
        QVERIFY(wrong.open(QIODevice::WriteOnly));
        wrong.write("guess\n");
    }

    MosquittoBroker broker;
    MosquittoBroker::Options options;
    // The broker presents the certificate signed by the right CA, and requires the password.
    options.caFile = folder.filePath("right-ca.pem");
    options.certFile = folder.filePath("right-server.pem");
    options.keyFile = folder.filePath("right-server.key");
    options.passwordFile = passwords;
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    MqttSubscriber::Options subscription;
    // The subscriber trusts the same CA and logs in as the same user.
    subscription.caFile = options.caFile;
    subscription.username = "plant";
    subscription.password = "Tr1cky pass";
    QVERIFY(subscriber.start(broker.port(), subscription));

    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x15"}));
    // The host is localhost, which the server certificate names.
    const auto configuration = [&](const QString &ca, const QString &password) {
        return "[broker]\nhost = localhost\nport = " + QByteArray::number(broker.port()) +
               "\ntls = on\nca_file = " + ca.toUtf8() +
               "\nusername = plant\npassword_file = " + password.toUtf8() +
               "\n[COM1]\nmodule = m1\n";
    };
    {
        Kv17dProcess kv17d;
        kv17d.setPort(1, sim.terminal());
        QVERIFY(kv17d.start(configuration(options.caFile, passwordFile)));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last("kv17/m1/status").value_or(""),
                                  QByteArray("online"), kTimeoutMs);
        QCOMPARE(publishedStates(subscriber, "m1"), sim.state().value_or(""));
        QVERIFY(kv17d.terminate(5000));
        QCOMPARE(kv17d.exitCode(), 0);
        // The password must never appear in kv17d's error output.
        QVERIFY(!kv17d.errors().contains("Tr1cky"));
    }

    struct Case
    {
        const char *name;
        QString ca;
        QString password;
        QString says;
    };
    // Each failing case changes one thing: the password or the CA kv17d trusts.
    const Case cases[] = {
        {"wrong password", options.caFile, wrongPasswordFile, "user name or password"},
        {"wrong CA", folder.filePath("other-ca.pem"), passwordFile, "TLS"},
    };
    for (const Case &failing : cases) {
        Kv17dProcess kv17d;
        kv17d.setPort(1, sim.terminal());
        QVERIFY(kv17d.start(configuration(failing.ca, failing.password)));
        // A refused login must end kv17d, not leave it retrying.
        QVERIFY2(kv17d.process().waitForFinished(kTimeoutMs), failing.name);
        // Exit status 1, distinct from the status of a configuration error.
        QCOMPARE(kv17d.exitCode(), 1);
        const QString errors = kv17d.errors();
        qInfo("%s: %s", failing.name, qPrintable(errors.trimmed().split('\n').last()));
        // The message must name the broker's host and port.
        QVERIFY2(errors.contains("broker localhost:" + QString::number(broker.port())),
                 qPrintable(errors));
        QVERIFY2(errors.contains(failing.says), qPrintable(errors));
        // Neither the right nor the wrong password may leak into the message.
        QVERIFY(!errors.contains("Tr1cky") && !errors.contains("guess"));
        // A failed start must leave no lock file behind.
        QCOMPARE(QDir(kv17d.lockFolder()).entryList(QDir::Files), QStringList());
    }
}

void TestKv17dBroker::badConfigurations_data()
{
    // Each row gives the text added to the configuration and the message expected after the
    // configuration path.
    QTest::addColumn<QByteArray>("more");
    QTest::addColumn<QString>("says");

    QTest::newRow("unknown key") << QByteArray("hots = x\n")
                                 << ":4: unknown key \"hots\" in [broker]";
    QTest::newRow("malformed value") << QByteArray("qos = 2\n") << ":4: malformed value \"2\"";
    QTest::newRow("unreadable password file")
        << QByteArray("username = u\npassword_file = /nonexistent/password\n")
        << ":5: cannot read the password from /nonexistent/password";
    // Used with the default host line removed, so the host is only the empty one.
    QTest::newRow("no host") << QByteArray("host =\n") << ":1: no broker host";
    // An invalid byte in the prefix must be reported with the byte escaped, not printed raw.
    QTest::newRow("invalid UTF-8 in the prefix")
        << QByteArray("[topics]\nprefix = kv17\xff\n")
        << ":5: malformed value \"kv17\\xff\" for \"prefix\"";
}

void TestKv17dBroker::badConfigurations()
{
    QFETCH(QByteArray, more);
    QFETCH(QString, says);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    SimulatorProcess sim;
    QVERIFY(sim.start({}));
    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    // The added text is put into the configuration built for module m1.
    QByteArray text = Kv17dProcess::configuration(broker.port(), "m1", more);
    // For the no-host row the generated host line goes, so the empty host is the only one.
    if (more.startsWith("host ="))
        text.replace("host = 127.0.0.1\n", "");
    QVERIFY(kv17d.start(text));
    QVERIFY(kv17d.process().waitForFinished(kTimeoutMs));
    // Each configuration error gives the same exit status.
    QCOMPARE(kv17d.exitCode(), 78);
    const QString errors = kv17d.errors();
    // Exactly one line of error output.
    QCOMPARE(errors.count('\n'), 1);
    // The line starts with the program name and the configuration path, then the location and
    // reason from the row.
    QVERIFY2(errors.startsWith("kv17d: " + kv17d.configPath() + says), qPrintable(errors));
    // Nothing published, the port never opened.
    QCOMPARE(subscriber.total(), 0);
    // The terminal was never opened.
    QCOMPARE(sim.countStartingWith("peer open"), 0);
}

// A port that another program holds is tried every few seconds; the
// library's line and kv17d's own are told once, not at each try.
void TestKv17dBroker::busyPortToldOncePerReason()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));
    SimulatorProcess sim;
    QVERIFY(sim.start({"--pattern", "0x1"}));
    // Both instances share one lock folder, so the second one sees the holder's lock.
    QTemporaryDir locks;
    Kv17dProcess holder;
    // The holder reads the same terminal the second instance will try.
    holder.setPort(1, sim.terminal());
    holder.setEnvironment("QUARN_LOCK_DIR", locks.path());
    QVERIFY(holder.start(Kv17dProcess::configuration(broker.port(), "holder")));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("holder", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);

    Kv17dProcess kv17d;
    kv17d.setPort(1, sim.terminal());
    kv17d.setEnvironment("QUARN_LOCK_DIR", locks.path());
    QVERIFY(kv17d.start(Kv17dProcess::configuration(broker.port(), "m1")));
    // The first failed try is logged.
    QTRY_VERIFY_WITH_TIMEOUT(kv17d.errors().contains("kv17d: COM1: cannot open"), kTimeoutMs);
    // Two more tries at least, with the same reason.
    QTest::qWait(static_cast<int>(2 * 5000 + 1000));
    // The library's line and kv17d's own each appear once, however many tries were made.
    QCOMPARE(kv17d.errors().count("quarn: cannot open COM1"), 1);
    QCOMPARE(kv17d.errors().count("kv17d: COM1: cannot open"), 1);
    // The reason names the lock file's holder.
    QVERIFY2(kv17d.errors().contains("holds the lock file"), qPrintable(kv17d.errors()));

    // The port is free: the next try takes it.
    QVERIFY(holder.terminate(5000));
    // With the holder gone, a later try takes the port and m1 comes online.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic("m1", "status")).value_or(""),
                              QByteArray("online"), kTimeoutMs);
    // No further library line appears on the successful try either.
    QCOMPARE(kv17d.errors().count("quarn: "), 1);
}

void TestKv17dBroker::eightInstancesOnOneBroker()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttSubscriber subscriber;
    QVERIFY(subscriber.start(broker.port()));

    // Two machines with four ports each: one configuration file and one lock
    // folder a machine, one instance a port.
    std::vector<std::unique_ptr<SimulatorProcess>> sims;
    // Held by pointer so each process keeps its address as the vector grows.
    std::vector<std::unique_ptr<Kv17dProcess>> instances;
    QTemporaryDir machines;
    QStringList modules;
    for (int machine = 0; machine < 2; ++machine) {
        const QString name = machine == 0 ? "hall-a" : "hall-b";
        // One lock folder per machine, shared by its four instances.
        const QString locks = machines.filePath(name + "-lock");
        QVERIFY(QDir().mkpath(locks));
        for (int port = 1; port <= 4; ++port) {
            auto sim = std::make_unique<SimulatorProcess>();
            // (machine × 4 + port) × 0x1234567 in binary, cut to its last 30 digits and padded
            // with zeros: for machine 0, port 1 that is 25 digits and 5 zeros in front. Each
            // module gets a different pattern.
            QVERIFY(sim->start({"--pattern", QString::number((machine * 4 + port) * 0x1234567, 2)
                                                 .right(30)
                                                 .rightJustified(30, '0')}));
            auto kv17d = std::make_unique<Kv17dProcess>();
            // All four ports are configured; only this instance's port leads to a simulator, the
            // others to a path that does not exist.
            for (int other = 1; other <= 4; ++other)
                kv17d->setPort(other, other == port ? sim->terminal() : machines.filePath("none"));
            kv17d->setEnvironment("QUARN_LOCK_DIR", locks);
            // The second argument chooses the one port this instance serves.
            QVERIFY(kv17d->start(Kv17dProcess::configuration(broker.port(), name),
                                 QString("COM%1").arg(port)));
            // The name expected for the module: the machine's name on port 1, the name with the
            // port number on the others.
            modules << (port == 1 ? name : QString("%1-%2").arg(name).arg(port));
            sims.push_back(std::move(sim));
            instances.push_back(std::move(kv17d));
        }
        // Each machine's four instances must each hold a lock in its folder.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(locks).entryList(QDir::Files).size(), 4, kTimeoutMs);
    }
    for (size_t i = 0; i < sims.size(); ++i) {
        // Every module must come online with its own states.
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic(modules[int(i)], "status")).value_or(""),
                                  QByteArray("online"), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(publishedStates(subscriber, modules[int(i)]),
                                  sims[i]->state().value_or(""), kTimeoutMs);
    }
    // A change on one module shows on that one only.
    sims[5]->command("toggle 17");
    // Only module 5's simulator changed, so every other module must still match its unchanged
    // simulator.
    for (size_t i = 0; i < sims.size(); ++i)
        QTRY_COMPARE_WITH_TIMEOUT(publishedStates(subscriber, modules[int(i)]),
                                  sims[i]->state().value_or(""), kTimeoutMs);
    // Every instance must end cleanly with status 0.
    for (auto &kv17d : instances) {
        QVERIFY(kv17d->terminate(5000));
        QCOMPARE(kv17d->exitCode(), 0);
    }
    // Each module gets its own offline.
    for (const QString &module : modules)
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(topic(module, "status")).value_or(""),
                                  QByteArray("offline"), kTimeoutMs);
}

// Runs the tests without a GUI; the event loop lets the QTRY waits take in messages from the
// subscribers and processes.
QTEST_GUILESS_MAIN(TestKv17dBroker)
#include "tst_kv17d_broker.moc"
