// The recorded files as the outside tools read them: each recording of the
// table is written as CSV and as VCD, then read back by Python's csv module,
// by sigrok-cli (PulseView's reader) and by GTKWave's vcd2fst, and compared
// with its events. Also: names in wire names, existing files (a CSV's byte
// order mark), a recording killed with -9, split files, and the paths that
// cannot be written.
#include "HistoryEvents.h"
#include "TraceReaders.h"

#include <InputNames.h>
#include <Recording.h>
#include <TimeText.h>
#include <VcdName.h>

#include <ProgramForUser.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

using namespace kv17;
using namespace kv17::testing;
using namespace std::chrono_literals;

// Lets EventScript be a QTest data column.
Q_DECLARE_METATYPE(kv17::testing::EventScript)
using Names = QMap<int, QString>;

namespace {

// Counted from the boot clock's own epoch, so only differences and matches with the recording's
// clock reading mean anything.
int64_t nanoseconds(kv17::BootClock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Wall milliseconds since the system clock's epoch, the form the recording's wall clock and
// utcText take.
int64_t milliseconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// What a VCD of the script must hold, wire by wire, one character a
// millisecond up to endMs: every input unknown and the link down at the
// start; a second change of a wire within one millisecond one millisecond
// later; a link that goes down makes every input unknown.
QMap<QString, QString> expectedSamples(const EventScript &script, const QStringList &wires,
                                       int64_t endMs)
{
    // Every time is measured from the script's start in whole milliseconds, truncated: 10.1 ms
    // after the start is sample 10.
    const int64_t start = nanoseconds(script.start());
    QMap<QString, QString> samples;
    // Index t of each string is the wire's value at millisecond t, so each holds endMs + 1
    // samples.
    for (const QString &wire : wires)
        samples[wire] = QString(endMs + 1, wire == "link" ? '0' : 'x');
    // Slots 0 to 29 are the inputs and slot 30 is the link. Starting at -1 lets a first change
    // land at 0.
    std::array<int64_t, 31> lastAt;
    lastAt.fill(-1);
    // The latest time placed so far, shared by all wires, so times never go back even when stamps
    // do.
    int64_t now = 0;
    // Writes the value from `at` to the end, so each later set overwrites the tail of the earlier
    // ones.
    const auto set = [&](int wire, int64_t at, QChar value) {
        QString &bits = samples[wires[wire]];
        for (int64_t t = at; t <= endMs; ++t)
            bits[t] = value;
        lastAt[static_cast<size_t>(wire)] = at;
    };
    for (const Event &event : script.events) {
        if (const auto *change = std::get_if<InputChange>(&event)) {
            int64_t at = (nanoseconds(change->stamp.monotonic) - start) / 1'000'000;
            // In the pulse row, input 8 goes on at 10 ms and input 7 goes on then off 100 µs
            // apart, both truncating to 10. The off moves to 11, past lastAt + 1, and the next
            // change follows it to 11 through `now`.
            at = std::max({at, now, lastAt[static_cast<size_t>(change->input)] + 1});
            now = at;
            set(change->input, at, change->on ? '1' : '0');
        } else {
            const auto &link = std::get<LinkEvent>(event);
            int64_t at = (nanoseconds(link.stamp.monotonic) - start) / 1'000'000;
            at = std::max({at, now, lastAt[30] + 1});
            now = at;
            const bool live = link.kind == LinkEventKind::Connected;
            set(30, at, live ? '1' : '0');
            // A lost link and a failed connect both set the link to 0 and every input to unknown.
            if (!live)
                for (int input = 0; input < 30; ++input)
                    set(input, at, 'x');
        }
    }
    return samples;
}

// A file that cannot be opened reads as an empty string, so checks on it fail rather than crash.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// All tests share m_dir, so each one uses its own file names and a later test never reuses an
// earlier one's.
class TraceFilesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Records the script to path, with the recording's clocks at the script's
    // start when it starts and at its end when it stops.
    void record(const EventScript &script, const QString &path, InputNames *names,
                Recording::Split split = Recording::Split::None)
    {
        // `names` may be null, as in the tests that record without names.
        Recording recording(names);
        bool ended = false;
        // The monotonic reading is in nanoseconds and the wall reading in milliseconds, matching
        // the helpers above.
        recording.setClocks(
            {[&] { return nanoseconds(ended ? script.monotonic() : script.start()); },
             [&] { return milliseconds(ended ? script.wall() : script.wallStart()); }});
        // On failure QVERIFY returns from record only, so the caller goes on and fails on what it
        // then reads.
        QVERIFY(recording.start(path, split));
        script.feed([&recording](const auto &event) { recording.record(event); });
        // Set before stop(), so the stop is stamped at the script's end and the dump's last time
        // covers every event.
        ended = true;
        recording.stop();
    }

  private slots:
    void initTestCase()
    {
        // Sends any use of the XDG config paths by the code under test into the temporary folder.
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath("xdg")));
    }

    void recordings_data()
    {
        QTest::addColumn<EventScript>("script");
        QTest::addColumn<Names>("names");
        // Wire names to find in the list worked out below, which checks the transliteration within
        // a full recording.
        QTest::addColumn<QStringList>("someWires"); // among the dump's wires

        // No link event at all: every input stays unknown and the link stays 0 for 5 seconds.
        EventScript none;
        none.wait(5s);
        QTest::newRow("no change") << none << Names{} << QStringList{"in1", "in30"};

        EventScript all;
        // After the full read, all 30 inputs change at one instant. Each wire keeps its own
        // lastAt, so all of them land on the same millisecond.
        all.link(LinkEventKind::Connected).fullRead(0x15555555).wait(500ms);
        for (int input = 0; input < 30; ++input)
            all.change(input, input % 2 != 0);
        all.wait(2s);
        // Keys are 0-based and wires 1-based: key 4 becomes in5 and key 29 becomes in30.
        QTest::newRow("all 30 flipping in one tick")
            << all << Names{{4, "Door closed"}, {29, "Pump, running \"P1\""}}
            << QStringList{"in5_Door_closed", "in30_Pump_running_P1"};

        // Names that read alike, or have no letter a wire name can carry.
        QTest::newRow("names transliterated, colliding or empty")
            << all << Names{{0, "Température"}, {1, "Temperature"}, {2, "Ωμέγα"}, {3, "Straße 2"}}
            << QStringList{"in1_Temperature", "in2_Temperature", "in3", "in4_Strasse_2"};

        // A change, then a lost link, a failed connect and a new connection: each link drop turns
        // every input unknown until the next full read.
        EventScript lost;
        lost.link(LinkEventKind::Connected)
            .fullRead(0b1001, 2)
            .wait(300ms)
            .change(3, false)
            .wait(1s);
        lost.link(LinkEventKind::Lost, 0, "the device was disconnected").wait(3s);
        lost.link(LinkEventKind::ConnectFailed, 0, "no such device").wait(1s);
        lost.link(LinkEventKind::Connected).fullRead(0b10).wait(200ms).change(17, true).wait(1s);
        // A name that starts with '=' keeps its text in the wire. The CSV check below expects it
        // behind a leading quote.
        QTest::newRow("link lost and back")
            << lost << Names{{1, "=cmd|' /C calc'!A0"}} << QStringList{"in2_cmd_C_calc_A0"};

        EventScript setBack;
        setBack.link(LinkEventKind::Connected).fullRead(0).wait(100ms).change(0, true);
        // The wall clock goes back an hour in the middle. The dump is laid out from monotonic
        // stamps, so the expected samples ignore it, while each CSV row keeps its event's own wall
        // time.
        setBack.wait(20ms).setWallBy(-1h).change(0, false).wait(5ms).change(1, true).wait(1s);
        QTest::newRow("the wall clock set back") << setBack << Names{} << QStringList{};

        EventScript idle;
        idle.link(LinkEventKind::Connected)
            .fullRead(1)
            .wait(1s)
            .change(5, true)
            .wait(180s)
            .change(5, false);
        // The 180 s idle stretch is where the dump gains its once-a-second time marks (see
        // timeMarks).
        idle.wait(1s);
        QTest::newRow("a long idle") << idle << Names{} << QStringList{};

        EventScript pulse;
        pulse.link(LinkEventKind::Connected)
            .fullRead(0)
            .wait(10ms)
            .change(7, true)
            .wait(100us)
            .change(7, false);
        // Input 7 goes on and off within 100 µs, then input 8 changes at the same instant: the
        // collision case traced in expectedSamples.
        pulse.change(8, true).wait(50ms);
        QTest::newRow("a pulse within a millisecond") << pulse << Names{} << QStringList{};
    }

    void recordings()
    {
        QFETCH(EventScript, script);
        QFETCH(Names, names);
        QFETCH(QStringList, someWires);
        InputNames inputNames;
        // Inputs the row leaves out get an empty name, since QMap::value returns an empty string
        // for a missing key.
        for (int input = 0; input < 30; ++input)
            inputNames.setName(0, input, names.value(input));

        // A file name per row from its tag, with spaces turned into dashes.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString vcd = m_dir.filePath(tag + ".vcd");
        const QString csv = m_dir.filePath(tag + ".csv");
        // Only the extension differs, and it picks the format: the same events go to a VCD and to
        // a CSV.
        record(script, vcd, &inputNames);
        record(script, csv, &inputNames);

        // The dump: its header, and its values as both tools read them.
        const QString text = readAll(vcd);
        const int64_t startMs = milliseconds(script.wallStart());
        QVERIFY(text.contains("$timescale 1 ms $end"));
        QVERIFY(text.contains("$date " + QString::fromStdString(utcText(startMs)) + " $end"));
        QVERIFY(text.contains(QRegularExpression(
            "\\$comment [^$]*" + QString::fromStdString(utcText(startMs)) + " \\(UTC\\)")));
        // The wire names the dump must use: in plus the 1-based number, with _ and the safe name
        // added only when that name is not empty.
        QStringList wires;
        for (int input = 0; input < 30; ++input) {
            QString wire = QStringLiteral("in%1").arg(input + 1);
            const std::string safe = vcdSafeName(names.value(input).toStdString());
            if (!safe.empty())
                wire += "_" + QString::fromStdString(safe);
            wires << wire;
        }
        wires << "link";
        for (const QString &wire : someWires)
            QVERIFY2(wires.contains(wire), qPrintable(wire));
        // The link's wire is declared first.
        QVERIFY(text.contains("$scope module kv17 $end\n$var wire 1 ? link $end\n"));

        QString problem;
        const QMap<QString, QString> gtkwave = gtkwaveSamples(vcd, m_dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // GTKWave's read of the link sets the end: its sample count minus one is the last
        // millisecond the expected strings cover.
        const int64_t endMs = gtkwave.value("link").size() - 1;
        QVERIFY(endMs > 0);
        const QMap<QString, QString> expected = expectedSamples(script, wires, endMs);
        // The dump holds these 31 wires and no others.
        QCOMPARE(gtkwave.keys(), QStringList(expected.keys()));
        for (const QString &wire : wires)
            QVERIFY2(gtkwave[wire] == expected[wire], qPrintable(wire));

        // sigrok shows the link as its first channel, and reads unknown as 0
        // up to (not including) the last time.
        const SigrokRead sigrok = sigrokSamples(vcd, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(sigrok.channels.value(0), QString("link"));
        // After the link come the 30 inputs in number order.
        QCOMPARE(QStringList(sigrok.channels).mid(1), wires.mid(0, 30));
        for (const QString &wire : wires) {
            // Unknown reads as 0, and sigrok stops one sample short, so the expected string is cut
            // to endMs samples.
            const QString bits = QString(expected[wire]).replace('x', '0').left(endMs);
            const QString read = sigrok.samples.value(wire);
            // Finds the first differing sample only to report it.
            qsizetype differs = 0;
            while (differs < std::min(read.size(), bits.size()) && read[differs] == bits[differs])
                ++differs;
            QVERIFY2(read == bits, qPrintable(QStringLiteral("%1: %2 samples of %3 read, first "
                                                             "difference at %4")
                                                  .arg(wire)
                                                  .arg(read.size())
                                                  .arg(bits.size())
                                                  .arg(differs)));
        }

        // The rows, one an event, as Python's csv module reads them.
        const QList<QStringList> rows = pythonCsvRows(csv, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Python's csv module must not see the byte order mark as part of "time".
        QCOMPARE(rows.value(0),
                 QString("time,local_time,input,name,state,source,event").split(','));
        // One row per event plus the header: the CSV writes nothing else.
        QCOMPARE(rows.size(), static_cast<qsizetype>(script.events.size()) + 1);
        // Formats in the test process's own zone, the same one the recording uses.
        LocalTimeText local;
        for (size_t i = 0; i < script.events.size(); ++i) {
            const QStringList &row = rows[static_cast<qsizetype>(i) + 1];
            QCOMPARE(row.size(), 7);
            // Both event kinds carry stamp.wall, so one generic lambda checks both time columns.
            std::visit(
                [&](const auto &event) {
                    const int64_t wall = milliseconds(event.stamp.wall);
                    QCOMPARE(row[0], QString::fromStdString(utcText(wall)));
                    QCOMPARE(row[1], QString::fromStdString(local.text(wall)));
                },
                script.events[i]);
            if (const auto *change = std::get_if<InputChange>(&script.events[i])) {
                const QString name = names.value(change->input);
                // Columns 2 to 6 hold the 1-based input, the name with a leading quote when it
                // starts with '=', the state, the source and an empty event column.
                QCOMPARE(
                    row.mid(2),
                    (QStringList{QString::number(change->input + 1),
                                 name.startsWith('=') ? "'" + name : name, change->on ? "1" : "0",
                                 change->source == ChangeSource::FullRead ? "full read" : "report",
                                 ""}));
            } else {
                const auto &link = std::get<LinkEvent>(script.events[i]);
                // Link rows leave input, name, state and source empty. Port 0 shows as COM1, as
                // port 1 shows as COM2 in startsFromTheEnginesState.
                QCOMPARE(row.mid(2, 4), (QStringList{"", "", "", ""}));
                QString event = QString(linkEventName(link.kind)) + " COM1 on /dev/ttyUSB0";
                if (!link.reason.empty())
                    event += ": " + QString::fromStdString(link.reason);
                QCOMPARE(row[6], event);
            }
        }
    }

    // A dump that grows is marked with the time once its last time is a
    // second old, never going back; a CSV gets no marks.
    void timeMarks()
    {
        const kv17::BootClock::time_point start = kv17::BootClock::now();
        const auto at = [&](int64_t ms) { return nanoseconds(start) + ms * 1'000'000; };
        const std::unique_ptr<TraceFormat> vcd = TraceFormat::create(TraceFormat::Kind::Vcd);
        TraceStart opening;
        opening.monotonicNs = at(0);
        std::string out;
        vcd->begin(out, opening, false);
        // The first mark is due a second after the start.
        QCOMPARE(vcd->nextMarkNs(), at(1000));

        struct Step
        {
            const char *what;
            int64_t ms;
            int input; // -1 for a mark
            std::string written;
        };
        // A mark writes a time only when it is a second past the last time written. The change at
        // 1200 moves the next mark to 2200, so 2100 writes nothing, 2250 writes, and repeating
        // 2250 writes nothing. The change stamped 2200 comes after 2250 was written, so its value
        // is written under 2250 without a time line. Input 0 is wire '!' and input 1 is '"'.
        const Step steps[] = {
            {"younger than a second", 999, -1, ""},
            {"a second old", 1000, -1, "#1000\n"},
            {"a change", 1200, 0, "#1200\n1!\n"},
            {"a second after the mark, not after the change", 2100, -1, ""},
            {"a second after the change", 2250, -1, "#2250\n"},
            {"the same time again", 2250, -1, ""},
            {"a change stamped before the mark", 2200, 1, "1\"\n"},
        };
        for (const Step &step : steps) {
            out.clear();
            if (step.input < 0) {
                vcd->mark(out, at(step.ms));
            } else {
                const InputChange change{step.input, true, ChangeSource::StateReport,
                                         EventStamp{start + std::chrono::milliseconds(step.ms),
                                                    std::chrono::system_clock::now(), 1}};
                vcd->change(out, recordOf(change, 0), {});
            }
            QVERIFY2(out == step.written, step.what);
        }
        // 2250 + 1000: the next mark is due a second after the last time written.
        QCOMPARE(vcd->nextMarkNs(), at(3250));
        out.clear();
        // The end never repeats a time already written: asked for 2250, it writes 2251.
        vcd->end(out, at(2250));
        QCOMPARE(out, std::string("#2251\n"));

        const std::unique_ptr<TraceFormat> csv = TraceFormat::create(TraceFormat::Kind::Csv);
        out.clear();
        csv->begin(out, opening, true);
        csv->mark(out, at(5000));
        QVERIFY(out.empty());
        // INT64_MAX: a CSV never has a mark due.
        QCOMPARE(csv->nextMarkNs(), INT64_MAX);
    }

    // Names in VCD wire names: accents dropped, the Latin letters without
    // one spelled out, any other character '_' (ü is u, not ue).
    void wireNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("wire");
        QTest::newRow("é") << "Température"
                           << "Temperature";
        // An e followed by a combining accent gives the same result as the precomposed é.
        QTest::newRow("é decomposed") << "Tempe\u0301rature"
                                      << "Temperature";
        QTest::newRow("ü") << "Füllstand Kühlung"
                           << "Fullstand_Kuhlung";
        // Both the small and the capital sharp s spell out as two letters, ss and SS.
        QTest::newRow("ß and ẞ") << "Straße GROẞ"
                                 << "Strasse_GROSS";
        QTest::newRow("Å") << "Ångström"
                           << "Angstrom";
        // Æ and Œ spell out as two letters, AE and OE.
        QTest::newRow("Ø, Æ and Œ") << "Øre Æble Œuvre"
                                    << "Ore_AEble_OEuvre";
        QTest::newRow("Ł") << "Łódź"
                           << "Lodz";
        QTest::newRow("ñ") << "Año"
                           << "Ano";
        QTest::newRow("Þ and ð") << "Þór við"
                                 << "Thor_vid";
        // The fi ligature becomes its two letters.
        QTest::newRow("a ligature") << "ﬁlter"
                                    << "filter";
        // The Greek letters are dropped, and no leading underscore is left before the 3.
        QTest::newRow("Greek") << "Πόρτα 3"
                               << "3";
        QTest::newRow("Cyrillic") << "Насос 2"
                                  << "2";
        QTest::newRow("CJK") << "门 left"
                             << "left";
        // The dropped Ω and the spaces around it leave a single underscore.
        QTest::newRow("a letter without a Latin form amid others") << "Pump Ω B"
                                                                   << "Pump_B";
        QTest::newRow("punctuation") << "Pump, running \"P1\""
                                     << "Pump_running_P1";
        // An empty result: the wire then keeps its plain in<n> name, as recordings() builds it.
        QTest::newRow("no letter left") << "Ωμέγα"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("a valid one") << "in_5"
                                     << "in_5";
    }

    void wireNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, wire);
        QCOMPARE(QString::fromStdString(vcdSafeName(name.toStdString())), wire);
    }

    // A CSV grows without a second header, and has one byte order mark at
    // its start; a VCD is never overwritten.
    void existingFiles()
    {
        EventScript script;
        // Each run writes 31 events, the link and 30 inputs from the full read.
        script.link(LinkEventKind::Connected).fullRead(3).wait(1s);
        const QString csv = m_dir.filePath("again.csv");
        const QString vcd = m_dir.filePath("again.vcd");
        // Each file is recorded twice. The second run appends to the CSV and sends the second VCD
        // to a new name.
        for (int run = 0; run < 2; ++run) {
            record(script, csv, nullptr);
            record(script, vcd, nullptr);
        }
        QString problem;
        const QList<QStringList> rows = pythonCsvRows(csv, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The header, then 31 rows for each run.
        QCOMPARE(rows.size(), 1 + 2 * 31);
        // The header row appears only once, at the top.
        QCOMPARE(rows.count(rows.first()), 1);
        // Read as Excel reads it, the mark is no part of the first name.
        QCOMPARE(rows.first().first(), QString("time"));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFtime,"));
        QCOMPARE(bytes.count("\xEF\xBB\xBF"), 1);
        // The second VCD went to again-1.vcd with the same content, since both runs use the same
        // script and clocks.
        QVERIFY(QFile::exists(m_dir.filePath("again-1.vcd")));
        QCOMPARE(readAll(vcd), readAll(m_dir.filePath("again-1.vcd")));

        Recording recording(nullptr);
        QSignalSpy started(&recording, &Recording::started);
        // A third start finds again.vcd and again-1.vcd taken, opens again-2.vcd, and says why in
        // the signal's message.
        QVERIFY(recording.start(vcd));
        QCOMPARE(started.first().at(0).toString(), m_dir.filePath("again-2.vcd"));
        QVERIFY(started.first().at(1).toString().contains("exists already"));
    }

    // A recording started while monitoring begins with what the engine knows
    // then, whatever it was told before.
    void startsFromTheEnginesState()
    {
        Recording::SessionState known;
        known.port = 1;
        known.linkLive = true;
        // Input 3 is left unset, so its wire must start unknown.
        known.values[0] = InputValue::On;
        known.values[1] = InputValue::Off;
        const QString path = m_dir.filePath("midway.vcd");
        {
            Recording recording(nullptr);
            recording.setStateSource([&known] { return known; });
            // Started and stopped with no events, the file still holds the state read at the
            // start.
            QVERIFY(recording.start(path));
            recording.stop();
        }
        QString problem;
        const QMap<QString, QString> samples = gtkwaveSamples(path, m_dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(samples["link"].startsWith('1'));
        QVERIFY(samples["in1"].startsWith('1'));
        QVERIFY(samples["in2"].startsWith('0'));
        QVERIFY(samples["in3"].startsWith('x'));
        // Port 1 is written as COM2.
        QVERIFY(readAll(path).contains("COM2"));
    }

    // Crossing a local hour starts a new file named with its date and hour.
    void splitStartsANewFileAtTheBoundary()
    {
        // The latest whole UTC hour at or before now, e.g. 10:47:12.345 gives 10:00:00.000.
        const int64_t boundary =
            milliseconds(std::chrono::system_clock::now()) / 3'600'000 * 3'600'000;
        EventScript script(kv17::BootClock::now(), std::chrono::system_clock::time_point(
                                                       std::chrono::milliseconds(boundary - 1500)));
        // in3 goes on 500 ms before the boundary, in5 at 200 ms after it, and in3 off at 700 ms
        // after it.
        script.link(LinkEventKind::Connected).fullRead(1).wait(1s).change(2, true).wait(700ms);
        script.change(4, true).wait(500ms).change(2, false).wait(1s);
        const QString path = m_dir.filePath("split.vcd");
        record(script, path, nullptr, Recording::Split::Hour);
        const QString before = Recording::splitPath(path, Recording::Split::Hour, boundary - 1500);
        const QString after = Recording::splitPath(path, Recording::Split::Hour, boundary);
        QVERIFY(before != after);
        QVERIFY(before.endsWith("h.vcd") && before.contains("split-"));
        QString problem;
        const QMap<QString, QString> first = gtkwaveSamples(before, m_dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QMap<QString, QString> second = gtkwaveSamples(after, m_dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The second file starts from the values known at the boundary.
        QVERIFY(first["in3"].endsWith('1'));
        QVERIFY(second["in3"].startsWith('1'));
        QVERIFY(second["in3"].endsWith('0'));
        // in1 comes from the full read before the boundary and is carried into the second file.
        QCOMPARE(second["in1"].front(), '1');
    }

    void splitThatCannotBeWritten_data()
    {
        QTest::addColumn<bool>("folderGoes");
        // Without changes, the recording itself has to notice the boundary while nothing happens.
        QTest::addColumn<bool>("byChange"); // else the idle recording's own check splits
        QTest::newRow("folder removed, split by a change") << true << true;
        QTest::newRow("a folder in the new file's place, split by a change") << false << true;
        QTest::newRow("folder removed, split while idle") << true << false;
    }

    // A split whose new file cannot be made ends the recording once: one
    // message, the menu told it stopped, and later changes try nothing more.
    void splitThatCannotBeWritten()
    {
        QFETCH(bool, folderGoes);
        QFETCH(bool, byChange);
        const int64_t boundary =
            milliseconds(std::chrono::system_clock::now()) / 3'600'000 * 3'600'000;
        // The wall clock starts 500 ms before the boundary, so the change after 1 s crosses it.
        EventScript script(kv17::BootClock::now(), std::chrono::system_clock::time_point(
                                                       std::chrono::milliseconds(boundary - 500)));
        script.link(LinkEventKind::Connected).fullRead(1);
        if (byChange) {
            script.wait(1s).change(2, true).wait(1s);
            script.change(3, true).wait(1s).change(3, false);
        }
        QTemporaryDir folder(m_dir.filePath("refusing-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("split.csv");
        const QString after = Recording::splitPath(path, Recording::Split::Hour, boundary);
        // A folder at the new file's path makes opening that file fail while the first file stays
        // in place.
        if (!folderGoes)
            QVERIFY(QDir().mkdir(after));

        Recording recording(nullptr);
        bool late = false;
        // Once `late` is set, the wall clock reads a second past the boundary with no event to
        // carry it there.
        recording.setClocks(
            {[&] { return nanoseconds(script.start()); },
             [&] { return late ? boundary + 1000 : milliseconds(script.wallStart()); }});
        QSignalSpy failed(&recording, &Recording::failed);
        QSignalSpy stopped(&recording, &Recording::stopped);
        QVERIFY(recording.start(path, Recording::Split::Hour));
        const QString first = recording.currentPath();
        // Removed after the first file is open, so only the split's new file has nowhere to go.
        if (folderGoes)
            QVERIFY(folder.remove());
        script.feed([&recording](const auto &event) { recording.record(event); });
        late = true;
        // Processes events for up to 10 s, so the recording's own check can see the boundary and
        // fail.
        if (!byChange)
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);

        QVERIFY(!recording.isRecording());
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(failed.size(), 1);
        const QString message = failed.first().first().toString();
        QVERIFY2(message.startsWith("Cannot record to " + after + ": ") &&
                     message.contains("goes on monitoring"),
                 qPrintable(message));
        // Nothing tries again: not the idle check, not a stop.
        QTest::qWait(1500);
        recording.stop();
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(failed.size(), 1);
        if (!folderGoes)
            QVERIFY(!readAll(first).isEmpty());
    }

    void killedRecordingKeepsEveryChange_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("csv") << "csv";
        QTest::newRow("vcd") << "vcd";
    }

    void killedRecordingKeepsEveryChange()
    {
        QFETCH(QString, extension);
        const QString path = m_dir.filePath("killed." + extension);
        QProcess probe;
        probe.start(QStringLiteral(HISTORY_RECORD_PROBE), {path});
        QVERIFY(probe.waitForStarted());
        QVERIFY(probe.waitForReadyRead(10000));
        QVERIFY(probe.readLine().startsWith("started"));
        // Change i sets input i % 30, on when i / 30 is even. The last change, i = 199, turns
        // input 19 (in20) on. Inputs 20 to 29 last changed at i = 170 to 179, where 179 / 30 = 5,
        // so they end off.
        const int changes = 200;
        QByteArray lines = "l 0 0\n";
        for (int i = 0; i < changes; ++i)
            lines += QByteArray("c ") + QByteArray::number(i % 30) + " " +
                     QByteArray::number(i / 30 % 2 == 0) + "\n";
        probe.write(lines);
        QByteArray answers;
        // Waits for "ok 201", one answer for the link line plus the 200 changes, before the kill.
        QTRY_VERIFY_WITH_TIMEOUT(
            (answers += probe.readAll()).contains("ok " + QByteArray::number(changes + 1) + "\n"),
            20000);
        ::kill(static_cast<pid_t>(probe.processId()), SIGKILL);
        // SIGKILL leaves no chance to close or flush anything, so the files hold only what was
        // written by then.
        QVERIFY(probe.waitForFinished());

        QString problem;
        if (extension == "csv") {
            const QList<QStringList> rows = pythonCsvRows(path, &problem);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // The header, the link row and one row per change.
            QCOMPARE(rows.size(), 1 + 1 + changes);
            QCOMPARE(rows.last().mid(2, 3),
                     (QStringList{QString::number((changes - 1) % 30 + 1), "", "1"}));
            return;
        }
        const QMap<QString, QString> gtkwave = gtkwaveSamples(path, m_dir.path(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The last changes: inputs 21 to 30 went on in the seventh round.
        for (int input = 20; input < 30; ++input)
            QVERIFY(gtkwave.value(QStringLiteral("in%1").arg(input + 1)).endsWith('0'));
        for (int input = 0; input < 20; ++input)
            QVERIFY(gtkwave.value(QStringLiteral("in%1").arg(input + 1)).endsWith('1'));
        QVERIFY(gtkwave.value("link").endsWith('1'));
        // Only that sigrok reads the killed dump without a problem.
        sigrokSamples(path, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void failingPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no folder")
            << "/nonexistent-kv17-folder/trace.csv" << false << "No such file or directory";
        QTest::newRow("a folder") << m_dir.path() << false << "Is a directory";
        // Opening /dev/full succeeds, but writing to it fails with ENOSPC.
        QTest::newRow("disk full") << "/dev/full" << false << "No space left on device";
        QTest::newRow("no permission")
            << "/var/cache/kv17-trace.vcd" << true << "Permission denied";
    }

    // A clear message, on standard error too; the program goes on taking
    // events and nothing is written.
    void failingPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, asNobody);
        QFETCH(QString, reason);
        QString program = QStringLiteral(HISTORY_RECORD_PROBE);
        QStringList arguments{path};
        std::optional<ProgramForUser> forNobody;
        if (asNobody) {
            const passwd *nobody = getpwnam("nobody");
            // Changing user needs root and a nobody account; otherwise the row is skipped.
            if (geteuid() != 0 || nobody == nullptr)
                QSKIP("needs root to run as nobody");
            // A failure to prepare the program ends the row as a test failure, not as an uncaught
            // exception.
            try {
                forNobody.emplace(nobody->pw_uid, nobody->pw_gid, HISTORY_RECORD_PROBE,
                                  std::vector<std::string>{});
            } catch (const std::exception &error) {
                QFAIL(error.what());
            }
            // setpriv runs the program with nobody's user and group ids and no supplementary
            // groups.
            arguments =
                QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                            QStringLiteral("--regid=%1").arg(nobody->pw_gid), "--clear-groups",
                            QString::fromStdString(forNobody->path()), path};
            program = "setpriv";
        }
        QProcess probe;
        probe.start(program, arguments);
        QVERIFY(probe.waitForStarted());
        // One link line and two changes of input 4. Closing the channel gives the probe end of
        // input, so it finishes.
        probe.write("l 0 0\nc 4 1\nc 4 0\n");
        probe.closeWriteChannel();
        QVERIFY(probe.waitForFinished(20000));
        const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
        // Exit code 0: a failed recording does not end the program.
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(output.contains("failed ") && output.contains(reason), qPrintable(output));
        QVERIFY(output.contains(path));
        QVERIFY(output.contains("goes on monitoring"));
        // A file that cannot be written must not be reported as a link error.
        QVERIFY(!output.contains("COM Interface Error"));
        QVERIFY2(errors.contains("kv17: ") && errors.contains(reason), qPrintable(errors));
        // Every event was still taken after the failure.
        QVERIFY(output.contains("ok 3\n"));
        // Nothing was opened, so no start was announced.
        QVERIFY(!output.contains("started"));
        if (asNobody)
            QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TraceFilesTest)
#include "tst_trace_files.moc"
