// The publisher against a recording broker and a table in place of the
// engine: what each connection starts with (the engine's truth), changes live
// and while the broker is away (queue, bound, dropped count, a connection
// lost before the program knows), inputs that are not known, the status, and
// Home Assistant's discovery.
#include "RecordingBroker.h"

#include <Messages.h>
#include <ModuleView.h>
#include <Publisher.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using kv17d::Publisher;

namespace {

// Drives Publisher against a RecordingBroker, which keeps every published message in order along
// with its subscriptions and has connected and takes flags, and a ModuleTable, which stands in for
// the engine's ModuleView. Each test calls the publisher's entry points in the program's order:
// inputChanged with a change already applied to the table, moduleReady after a full read, and
// brokerConnected after marking the broker connected, plus linkEvent, eventsLost and
// messageArrived. It then inspects the recorded messages. Coverage includes what a connection
// publishes first, event queueing with its bound and a dropped count told once, Unknown published
// as "None", status changes and delayed discovery. testConfig names every input "Input n" except
// input 5, "Door closed", and turns discovery off when given an empty prefix.
kv17d::DaemonConfig testConfig(const std::string &discovery = "homeassistant")
{
    kv17d::DaemonConfig config;
    config.module = "plant-a-com1";
    config.discovery = discovery;
    for (int i = 0; i < kv17d::kInputCount; ++i)
        config.names[static_cast<size_t>(i)] = "Input " + std::to_string(i + 1);
    config.names[4] = "Door closed";
    return config;
}

// The input is from 0. Every change carries the same wall time, 1,700,000,000,123 ms since the
// epoch, so the event's time field can be compared as a fixed string ending in .123Z.
kv17::InputChange change(int input, bool on, uint64_t sequence,
                         kv17::ChangeSource source = kv17::ChangeSource::StateReport)
{
    kv17::InputChange result;
    result.input = input;
    result.on = on;
    result.source = source;
    result.stamp.sequence = sequence;
    result.stamp.wall =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    return result;
}

kv17::LinkEvent linkEvent(kv17::LinkEventKind kind)
{
    kv17::LinkEvent event;
    event.kind = kind;
    return event;
}

// An unparsable payload gives an empty object, so the field checks fail rather than throw.
QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The engine as the publisher reads it: a value for each input, all off and
// the link live unless a test says otherwise.
struct ModuleTable final : kv17d::ModuleView
{
    // Every input starts Off, not Unknown, unless a test sets it.
    ModuleTable() { values.fill(kv17::InputValue::Off); }
    kv17::InputValue value(int input) const override { return values[static_cast<size_t>(input)]; }
    bool live() const override { return isLive; }

    // Applies a change as the engine would before telling it.
    kv17::InputChange apply(const kv17::InputChange &change)
    {
        // Only the table's value is changed and the change is returned as is, so a test can write
        // publisher.inputChanged(module.apply(...)).
        values[static_cast<size_t>(change.input)] =
            change.on ? kv17::InputValue::On : kv17::InputValue::Off;
        return change;
    }

    std::array<kv17::InputValue, kv17d::kInputCount> values{};
    // statusFollowsTheModulesLink sets this false to model a port not yet open.
    bool isLive = true;
};

} // namespace

class TestPublisher : public QObject
{
    Q_OBJECT

  private slots:
    void connectionStartsWithTheWholeTruth();
    void liveChangePublishesStateAndEvent();
    void whileTheBrokerIsAwayEventsQueueInOrderUpToTheBound();
    void unknownInputsAreNeverPublishedAsOff();
    void connectionLostBeforeTheProgramKnows();
    void statusFollowsTheModulesLink();
    void discoveryConfigDescribesOneDevice();
    void discoveryAnsweredAfterHomeAssistantIsOnline();
    void noDiscoveryPublishesNothingUnderItsPrefix();
};

void TestPublisher::connectionStartsWithTheWholeTruth()
{
    const kv17d::DaemonConfig config = testConfig();
    RecordingBroker broker;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    // Full-read changes for all 30 inputs before any broker connection. Inputs 0, 3, 6 and so on
    // are on, with sequences 2 to 31.
    for (int input = 0; input < 30; ++input)
        publisher.inputChanged(
            module.apply(change(input, input % 3 == 0, static_cast<uint64_t>(input + 2),
                                kv17::ChangeSource::FullRead)));
    publisher.moduleReady();
    // The broker is not yet marked connected, so neither the changes nor moduleReady publish
    // anything.
    QVERIFY(broker.messages.isEmpty());

    broker.connected = true;
    publisher.brokerConnected();
    // A discovery prefix of "homeassistant" makes the publisher subscribe to its status topic.
    QCOMPARE(broker.subscriptions, QStringList{"homeassistant/status"});
    QCOMPARE(broker.countUnder("homeassistant/binary_sensor/plant-a-com1/"), 30);
    for (int input = 1; input <= 30; ++input) {
        const auto states = broker.on(QString("kv17/plant-a-com1/input/%1").arg(input));
        QCOMPARE(states.size(), 1);
        // Topics number inputs from 1, so topic 4 is input 3, which was on.
        QCOMPARE(states[0].payload, QByteArray((input - 1) % 3 == 0 ? "ON" : "OFF"));
        QVERIFY(states[0].retain);
    }
    const auto status = broker.on("kv17/plant-a-com1/status");
    QCOMPARE(status.size(), 1);
    QCOMPARE(status[0].payload, QByteArray("online"));
    QVERIFY(status[0].retain);
    // States come before the status says online, configs before both; the
    // full read's 30 events, queued meanwhile, come last, in order.
    const auto indexOf = [&](const QString &topic) {
        for (qsizetype i = 0; i < broker.messages.size(); ++i)
            if (broker.messages[i].topic == topic)
                return i;
        return qsizetype(-1);
    };
    // The last discovery config is published before the first state.
    QVERIFY(indexOf("homeassistant/binary_sensor/plant-a-com1/input30/config") <
            indexOf("kv17/plant-a-com1/input/1"));
    QVERIFY(indexOf("kv17/plant-a-com1/input/30") < indexOf("kv17/plant-a-com1/status"));
    const auto events = broker.on("kv17/plant-a-com1/event");
    QCOMPARE(events.size(), 30);
    QVERIFY(indexOf("kv17/plant-a-com1/status") < indexOf("kv17/plant-a-com1/event"));
    QCOMPARE(json(events[0].payload)["source"].toString(), "full read");
    // The last queued event is input 29's, with sequence 29 + 2 = 31.
    QCOMPARE(json(events[29].payload)["sequence"].toInt(), 31);
}

void TestPublisher::liveChangePublishesStateAndEvent()
{
    const kv17d::DaemonConfig config = testConfig();
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    publisher.brokerConnected();
    // Cleared so only what the change publishes is counted.
    broker.messages.clear();

    // Input 4 from 0 is topic input/5, which testConfig names "Door closed".
    publisher.inputChanged(change(4, true, 7));
    QCOMPARE(broker.messages.size(), 2);
    QCOMPARE(broker.messages[0].topic, "kv17/plant-a-com1/input/5");
    QCOMPARE(broker.messages[0].payload, QByteArray("ON"));
    QVERIFY(broker.messages[0].retain);
    QCOMPARE(broker.messages[1].topic, "kv17/plant-a-com1/event");
    QVERIFY(!broker.messages[1].retain);
    const QJsonObject event = json(broker.messages[1].payload);
    QCOMPARE(event["input"].toInt(), 5);
    QCOMPARE(event["name"].toString(), "Door closed");
    QCOMPARE(event["state"].toString(), "ON");
    // StateReport, the default source of change, is told as "report".
    QCOMPARE(event["source"].toString(), "report");
    QCOMPARE(event["time"].toString(), "2023-11-14T22:13:20.123Z");
    QCOMPARE(event["sequence"].toInt(), 7);
}

void TestPublisher::whileTheBrokerIsAwayEventsQueueInOrderUpToTheBound()
{
    // An empty prefix turns discovery off, so no configs mix with the recorded messages.
    const kv17d::DaemonConfig config = testConfig("");
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    publisher.setQueueLimit(3);
    publisher.moduleReady();
    publisher.brokerConnected();
    broker.messages.clear();

    broker.connected = false;
    // Input 2 goes on and off, input 3 on; then two more changes than the
    // queue holds.
    publisher.inputChanged(module.apply(change(1, true, 10)));
    publisher.inputChanged(module.apply(change(1, false, 11)));
    publisher.inputChanged(module.apply(change(2, true, 12)));
    publisher.inputChanged(module.apply(change(3, true, 13)));
    publisher.inputChanged(module.apply(change(4, true, 14)));
    QVERIFY(broker.messages.isEmpty());
    QCOMPARE(publisher.queuedEvents(), size_t(3));
    QCOMPARE(publisher.droppedEvents(), uint64_t(2));

    broker.connected = true;
    publisher.brokerConnected();
    // The engine's state of every input that changed, dropped events included.
    QCOMPARE(broker.on("kv17/plant-a-com1/input/2").last().payload, QByteArray("OFF"));
    QCOMPARE(broker.on("kv17/plant-a-com1/input/3").last().payload, QByteArray("ON"));
    QCOMPARE(broker.on("kv17/plant-a-com1/input/5").last().payload, QByteArray("ON"));
    const auto events = broker.on("kv17/plant-a-com1/event");
    QCOMPARE(events.size(), 4);
    QCOMPARE(json(events[0].payload)["sequence"].toInt(), 10);
    QCOMPARE(json(events[1].payload)["sequence"].toInt(), 11);
    QCOMPARE(json(events[2].payload)["sequence"].toInt(), 12);
    // A fourth event carries the count of 2 dropped events after the three queued ones.
    QCOMPARE(json(events[3].payload)["dropped"].toInt(), 2);
    QCOMPARE(publisher.queuedEvents(), size_t(0));

    // The count is told once.
    broker.messages.clear();
    // A reconnect with nothing queued and nothing newly dropped.
    broker.connected = false;
    broker.connected = true;
    publisher.brokerConnected();
    QCOMPARE(broker.on("kv17/plant-a-com1/event").size(), 0);
}

void TestPublisher::unknownInputsAreNeverPublishedAsOff()
{
    const kv17d::DaemonConfig config = testConfig();
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    // Group 2 (inputs 9 to 16) did not answer: the engine gives no change.
    for (int input = 8; input < 16; ++input)
        module.values[static_cast<size_t>(input)] = kv17::InputValue::Unknown;
    publisher.moduleReady();
    broker.messages.clear();
    publisher.brokerConnected();
    for (int input = 9; input <= 16; ++input) {
        const auto states = broker.on(QString("kv17/plant-a-com1/input/%1").arg(input));
        QCOMPARE(states.size(), 1);
        // Unknown is published retained as "None", not "OFF".
        QCOMPARE(states[0].payload, QByteArray("None"));
        QVERIFY(states[0].retain);
    }
    QCOMPARE(broker.on("kv17/plant-a-com1/input/17").last().payload, QByteArray("OFF"));

    // A report makes it known.
    publisher.inputChanged(module.apply(change(9, true, 40)));
    QCOMPARE(broker.on("kv17/plant-a-com1/input/10").last().payload, QByteArray("ON"));

    // After a reconnect whose full read misses that group, the state known
    // before is taken back rather than left standing.
    publisher.linkEvent(linkEvent(kv17::LinkEventKind::Lost));
    module.values[9] = kv17::InputValue::Unknown;
    broker.messages.clear();
    publisher.moduleReady();
    const auto removed = broker.on("kv17/plant-a-com1/input/10");
    QCOMPARE(removed.size(), 1);
    QVERIFY(removed[0].payload == "None" && removed[0].retain);
    QCOMPARE(broker.on("kv17/plant-a-com1/input/17").size(), 0);
}

void TestPublisher::connectionLostBeforeTheProgramKnows()
{
    const kv17d::DaemonConfig config = testConfig("");
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    publisher.moduleReady();
    publisher.brokerConnected();
    broker.messages.clear();

    // The connection is gone, and says so only by refusing: the refused
    // event and every one after it wait for the next connection, in order.
    broker.takes = false;
    publisher.inputChanged(module.apply(change(1, true, 10)));
    broker.takes = true;
    publisher.inputChanged(module.apply(change(2, true, 11)));
    QVERIFY(broker.messages.isEmpty());
    QCOMPARE(publisher.queuedEvents(), size_t(2));
    // What the connection had taken at QoS 0 and lost with it is counted.
    publisher.eventsLost(3);

    publisher.brokerConnected();
    QCOMPARE(broker.on("kv17/plant-a-com1/input/2").last().payload, QByteArray("ON"));
    QCOMPARE(broker.on("kv17/plant-a-com1/input/3").last().payload, QByteArray("ON"));
    const auto events = broker.on("kv17/plant-a-com1/event");
    QCOMPARE(events.size(), 3);
    QCOMPARE(json(events[0].payload)["sequence"].toInt(), 10);
    QCOMPARE(json(events[1].payload)["sequence"].toInt(), 11);
    QCOMPARE(json(events[2].payload)["dropped"].toInt(), 3);
    QCOMPARE(publisher.droppedEvents(), uint64_t(0));
}

void TestPublisher::statusFollowsTheModulesLink()
{
    const kv17d::DaemonConfig config = testConfig("");
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    module.isLive = false; // no port open yet
    Publisher publisher(config, broker, module);
    publisher.brokerConnected();
    // A connection while the module is not live says "offline".
    QCOMPARE(broker.on("kv17/plant-a-com1/status").last().payload, QByteArray("offline"));

    const auto statuses = [&] {
        QList<QByteArray> payloads;
        for (const PublishedMessage &message : broker.on("kv17/plant-a-com1/status"))
            payloads << message.payload;
        return payloads;
    };
    broker.messages.clear();
    // A port that does not open, again and again: no new message each time.
    publisher.linkEvent(linkEvent(kv17::LinkEventKind::ConnectFailed));
    publisher.linkEvent(linkEvent(kv17::LinkEventKind::ConnectFailed));
    QCOMPARE(statuses(), QList<QByteArray>{});
    publisher.linkEvent(linkEvent(kv17::LinkEventKind::Connected));
    QCOMPARE(statuses(), QList<QByteArray>{});
    module.isLive = true;
    publisher.moduleReady();
    module.isLive = false;
    publisher.linkEvent(linkEvent(kv17::LinkEventKind::Lost));
    module.isLive = true;
    publisher.moduleReady();
    publisher.publishOffline();
    QCOMPARE(statuses(), (QList<QByteArray>{"online", "offline", "online", "offline"}));
}

void TestPublisher::discoveryConfigDescribesOneDevice()
{
    const kv17d::DaemonConfig config = testConfig();
    // Messages is built from the configuration alone. Its input numbers are from 1, so 5 is the
    // door.
    const kv17d::Messages messages(config);
    QCOMPARE(messages.discoveryTopic(5),
             std::string("homeassistant/binary_sensor/plant-a-com1/input5/config"));
    const QJsonObject door = json(messages.discoveryConfig(5));
    const QJsonObject other = json(messages.discoveryConfig(30));
    QCOMPARE(door["name"].toString(), "Door closed");
    QCOMPARE(other["name"].toString(), "Input 30");
    QCOMPARE(door["unique_id"].toString(), "kv17_plant-a-com1_input5");
    QCOMPARE(door["state_topic"].toString(), "kv17/plant-a-com1/input/5");
    QCOMPARE(door["payload_on"].toString(), "ON");
    QCOMPARE(door["payload_off"].toString(), "OFF");
    QCOMPARE(door["availability_topic"].toString(), "kv17/plant-a-com1/status");
    QCOMPARE(door["payload_available"].toString(), "online");
    QCOMPARE(door["payload_not_available"].toString(), "offline");
    QVERIFY(!door.contains("object_id"));
    const QJsonObject device = door["device"].toObject();
    QCOMPARE(device["identifiers"].toArray(), QJsonArray{"kv17_plant-a-com1"});
    QCOMPARE(device["model"].toString(), "kv17 30-input module");
    QVERIFY(!device["name"].toString().isEmpty());
    QVERIFY(!device["sw_version"].toString().isEmpty());
    QCOMPARE(door["origin"].toObject()["name"].toString(), "kv17d");
    // One device for the 30: the same block in each.
    QCOMPARE(other["device"], door["device"]);
    QCOMPARE(other["origin"], door["origin"]);
}

void TestPublisher::discoveryAnsweredAfterHomeAssistantIsOnline()
{
    const kv17d::DaemonConfig config = testConfig();
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    publisher.brokerConnected();
    broker.messages.clear();

    // An offline status, or online on a topic other than the prefix's, triggers nothing even after
    // the longest delay.
    publisher.messageArrived("homeassistant/status", "offline");
    publisher.messageArrived("other/status", "online");
    QTest::qWait(static_cast<int>(Publisher::kDiscoveryDelayMax.count()) + 200);
    QCOMPARE(broker.messages.size(), 0);

    // Only "online" on homeassistant/status triggers it. The configs are sent again after a random
    // delay of up to kDiscoveryDelayMax, so nothing is sent at once.
    publisher.messageArrived("homeassistant/status", "online");
    // Not at once: after a short random delay.
    QCOMPARE(broker.messages.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(broker.countUnder("homeassistant/binary_sensor/"), 30,
                              static_cast<int>(Publisher::kDiscoveryDelayMax.count()) + 2000);
}

void TestPublisher::noDiscoveryPublishesNothingUnderItsPrefix()
{
    const kv17d::DaemonConfig config = testConfig("");
    RecordingBroker broker;
    broker.connected = true;
    ModuleTable module;
    Publisher publisher(config, broker, module);
    publisher.moduleReady();
    publisher.brokerConnected();
    // Without discovery nothing is subscribed, and even this message publishes nothing outside the
    // module's own kv17/ topics.
    publisher.messageArrived("homeassistant/status", "online");
    QTest::qWait(static_cast<int>(Publisher::kDiscoveryDelayMax.count()) + 200);
    QVERIFY(broker.subscriptions.isEmpty());
    for (const PublishedMessage &message : broker.messages)
        QVERIFY2(message.topic.startsWith("kv17/plant-a-com1/"), qPrintable(message.topic));
}

QTEST_GUILESS_MAIN(TestPublisher)
#include "tst_kv17d_publisher.moc"
