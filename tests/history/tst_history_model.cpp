// The change list as a table over the history: which rows a known sequence
// of engine events gives, in which order, with a filter, and what happens at
// the memory bound; and the timeline's cache of pixel columns, which must
// hold what a fresh look at the history gives after appends, pans and drops.
#include "HistoryEvents.h"

#include <ChangeHistory.h>
#include <HistoryModel.h>
#include <TimelineColumns.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace kv17;
using namespace kv17::testing;
using namespace std::chrono_literals;

// Registering EventScript as a metatype lets it be a QTest data column and be read back with
// QFETCH in rowsOfASequence.
Q_DECLARE_METATYPE(kv17::testing::EventScript)

namespace {

// Boot-clock time as a count of nanoseconds since that clock's epoch, the unit that columnOf takes
// below.
int64_t nanoseconds(kv17::BootClock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Each row as "input state source" for a change, "link kind" for a link event.
QStringList rowsOf(const HistoryModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto cell = [&](int column) {
            return model.data(model.index(row, column)).toString();
        };
        // A link row leaves its Input cell empty, and that is how the two kinds of row are told
        // apart here.
        if (cell(HistoryModel::Input).isEmpty())
            rows << cell(HistoryModel::State);
        else
            rows << QStringLiteral("%1 %2 %3")
                        .arg(cell(HistoryModel::Input), cell(HistoryModel::State),
                             cell(HistoryModel::Source));
    }
    return rows;
}

void feed(ChangeHistory &history, const EventScript &script)
{
    // The generic lambda takes whichever event type the script hands over, InputChange or
    // LinkEvent, in the script's order.
    script.feed([&history](const auto &event) { history.append(event); });
}

} // namespace

class HistoryModelTest : public QObject
{
    Q_OBJECT

  private slots:
    void rowsOfASequence_data()
    {
        QTest::addColumn<EventScript>("script");
        QTest::addColumn<QStringList>("rows");

        EventScript silent;
        // Inputs are 0-based in the script and 1-based in the rows: change(9, true) comes back as
        // "10 on report", and bit 0 of the full read as "1 on full read".
        silent.link(LinkEventKind::Connected).fullRead(0b1, 1).wait(40ms).change(9, true);
        QStringList silentRows{"link connected"};
        // The expected rows skip 0-based inputs 8 to 15 (input / 8 == 1), the group the full read
        // has no state for, so it gets no row until its report.
        for (int input = 0; input < 30; ++input)
            if (input / 8 != 1)
                silentRows << QStringLiteral("%1 %2 full read")
                                  .arg(input + 1)
                                  .arg(input == 0 ? "on" : "off");
        silentRows << "10 on report";
        QTest::newRow("full read with a silent group: no rows for it until reported")
            << silent << silentRows;

        EventScript pulses;
        // The edges are 30 µs apart, far below a tick, and all three must still become rows of
        // their own.
        pulses.change(4, true)
            .wait(30us)
            .change(4, false)
            .wait(30us)
            .change(4, true)
            .wait(1ms)
            .change(7, true);
        QTest::newRow("pulses within one tick keep both edges, in order")
            << pulses << QStringList{"5 on report", "5 off report", "5 on report", "8 on report"};

        EventScript link;
        link.link(LinkEventKind::Connected, 1)
            .change(2, true, ChangeSource::FullRead)
            .wait(2s)
            .link(LinkEventKind::Lost, 1, "the device was disconnected")
            .wait(1s)
            .link(LinkEventKind::ConnectFailed, 1, "no such device")
            .link(LinkEventKind::Connected, 1)
            .change(2, false, ChangeSource::FullRead)
            .link(LinkEventKind::Closed, 1);
        // The reasons given to lost and connect failed do not show here, because rowsOf takes only
        // the State cell of a link row.
        QTest::newRow("link events between the changes, in the same order")
            << link
            << QStringList{"link connected", "3 on full read",  "link lost",  "link connect failed",
                           "link connected", "3 off full read", "link closed"};
    }

    void rowsOfASequence()
    {
        QFETCH(EventScript, script);
        QFETCH(QStringList, rows);
        ChangeHistory history;
        HistoryModel model(history, nullptr);
        // The tester checks the model's consistency on every signal it emits while the rows
        // arrive.
        QAbstractItemModelTester tester(&model);
        feed(history, script);
        // Appends reach the model when sync is called, here once after the whole script.
        model.sync();
        QCOMPARE(rowsOf(model), rows);
    }

    void linkRowsNameThePortDeviceAndReason()
    {
        ChangeHistory history;
        HistoryModel model(history, nullptr);
        EventScript script;
        script.link(LinkEventKind::Lost, 2, "the device was disconnected");
        feed(history, script);
        model.sync();
        // Port 2 is named COM3, so ports are shown one-based, followed by the event's device and
        // its reason.
        QCOMPARE(model.data(model.index(0, HistoryModel::Name)).toString(),
                 "COM3 on /dev/ttyUSB2: the device was disconnected");
        // Local time with milliseconds.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(model.data(model.index(0, HistoryModel::Time)).toString())
                    .hasMatch());
    }

    void filterShowsOnlyItsInputsAndEveryLinkEvent()
    {
        ChangeHistory history;
        HistoryModel model(history, nullptr);
        QAbstractItemModelTester tester(&model);
        EventScript script;
        script.link(LinkEventKind::Connected)
            .fullRead(0x3FFFFFFF)
            .change(4, false)
            .change(5, false);
        feed(history, script);
        // The filter is a bitmask of 0-based inputs: 1u << 4 keeps input 4, shown as "5". The full
        // read 0x3FFFFFFF has all 30 bits on, which gives the "5 on full read" row.
        model.setFilter(1u << 4);
        QCOMPARE(rowsOf(model), (QStringList{"link connected", "5 on full read", "5 off report"}));
        // New records pass the same filter.
        EventScript more(script.monotonic() + 1s);
        more.change(4, true).change(6, true).link(LinkEventKind::Closed);
        feed(history, more);
        model.sync();
        QCOMPARE(rowsOf(model).mid(3), (QStringList{"5 on report", "link closed"}));
        model.setFilter(HistoryModel::kAllInputs);
        // The count is 1 link row, 30 full-read rows, the first two reports, then two changes and
        // the closed link from the second script.
        QCOMPARE(model.rowCount(), 1 + 30 + 2 + 3);
    }

    // The model is told of appends in batches: one insertion for many.
    void appendsComeInOneInsertion()
    {
        ChangeHistory history;
        HistoryModel model(history, nullptr);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        EventScript script;
        for (int i = 0; i < 960; ++i)
            script.change(i % 30, i % 60 < 30).wait(1ms);
        feed(history, script);
        model.sync();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(), 960);
    }

    void memoryBoundDropsTheOldest_data()
    {
        QTest::addColumn<bool>("filtered");
        QTest::newRow("all inputs") << false;
        QTest::newRow("filtered") << true;
    }

    void memoryBoundDropsTheOldest()
    {
        QFETCH(bool, filtered);
        // The capacity is 100 records: 1 link event and 149 changes make 150, so 50 are dropped.
        // The filter on input 3 leaves the row count the same, because every change is to input 3.
        ChangeHistory history(100);
        HistoryModel model(history, nullptr);
        QAbstractItemModelTester tester(&model);
        if (filtered)
            model.setFilter(1u << 3);
        EventScript script;
        script.link(LinkEventKind::Connected);
        for (int i = 0; i < 149; ++i)
            script.change(3, i % 2 == 0).wait(1ms);
        feed(history, script);
        model.sync();
        QCOMPARE(history.size(), size_t(100));
        QCOMPARE(history.dropped(), uint64_t(50));
        QCOMPARE(model.rowCount(), 100);
        // The link event went first; the oldest change held is the 50th.
        QCOMPARE(history.linkEvents().size(), size_t(0));
        QCOMPARE(history.changesOf(3).size(), size_t(100));
        // The link event and the changes for i = 0 to 48 are dropped. The oldest change held is i
        // = 49, which is odd, so it is off.
        QCOMPARE(model.data(model.index(0, HistoryModel::State)).toString(), "off");

        EventScript more(script.monotonic());
        for (int i = 0; i < 30; ++i)
            more.change(3, i % 2 == 0).wait(1ms);
        feed(history, more);
        model.sync();
        QCOMPARE(model.rowCount(), 100);
        // 30 more appends drop 30 more, so dropped goes from 50 to 80, while the rows stay at the
        // capacity.
        QCOMPARE(history.dropped(), uint64_t(80));
        // The model's first row follows the ring's oldest record after the drops.
        QCOMPARE(model.ordinalAt(0), history.firstOrdinal());
    }

    // Every record held comes back as it was appended, whatever the clocks
    // and the sequence do: the store keeps differences from the monotonic
    // time and the ordinal, and a record whose differences do not fit keeps
    // its full values aside, also through the ring's drops and a clear.
    void recordsComeBackAsAppended_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<qint64>("wallJumpMs");   // from the 40th event to the 80th
        QTest::addColumn<qint64>("sequenceJump"); // at the 60th event
        QTest::newRow("a steady session") << 1000 << qint64(0) << qint64(0);
        QTest::newRow("wall clock set on by a minute") << 1000 << qint64(60'000) << qint64(0);
        QTest::newRow("wall clock set back by 40 days")
            << 1000 << qint64(-40) * 86'400'000 << qint64(0);
        QTest::newRow("wall clock on by 40 days, oldest dropped")
            << 50 << qint64(40) * 86'400'000 << qint64(0);
        QTest::newRow("a new session counts from 1") << 1000 << qint64(0) << qint64(-60);
        QTest::newRow("sequence far on, oldest dropped") << 50 << qint64(0) << (qint64(1) << 40);
    }

    void recordsComeBackAsAppended()
    {
        QFETCH(int, capacity);
        QFETCH(qint64, wallJumpMs);
        QFETCH(qint64, sequenceJump);
        ChangeHistory history(static_cast<size_t>(capacity));
        std::vector<HistoryRecord> appended;
        auto monotonic = BootClock::now();
        auto wall = std::chrono::system_clock::time_point(1'797'000'000'123ms);
        uint64_t sequence = 0;
        int port = 0;
        // Every 25th event is a link event on port i / 25 % 4: Connected on multiples of 50, Lost
        // otherwise. Each change is expected with the port of the last link event.
        const auto append = [&](int i) {
            monotonic += 1500us;
            wall += 1500us;
            const EventStamp stamp{monotonic, wall, ++sequence};
            if (i % 25 == 0) {
                port = i / 25 % 4;
                const LinkEvent event{i % 50 == 0 ? LinkEventKind::Connected : LinkEventKind::Lost,
                                      port, "/dev/ttyUSB" + std::to_string(port),
                                      "reason " + std::to_string(i), stamp};
                history.append(event);
                appended.push_back(recordOf(event));
            } else {
                const InputChange change{
                    i * 7 % 30, i % 3 == 0,
                    i % 2 == 0 ? ChangeSource::FullRead : ChangeSource::StateReport, stamp};
                history.append(change);
                appended.push_back(recordOf(change, port));
            }
        };
        const auto sameAsAppended = [&] {
            // Indexing appended by ordinal relies on ordinals counting every append from 0, across
            // drops and clear alike.
            for (uint64_t ordinal = history.firstOrdinal(); ordinal < history.endOrdinal();
                 ++ordinal) {
                const HistoryRecord got = history.at(ordinal);
                const HistoryRecord &want = appended[ordinal];
                if (got.monotonicNs != want.monotonicNs || got.wallMs != want.wallMs ||
                    got.sequence != want.sequence || got.kind != want.kind ||
                    got.input != want.input || got.value != want.value ||
                    got.source != want.source || got.port != want.port ||
                    history.monotonicNsAt(ordinal) != want.monotonicNs)
                    return false;
                if (want.isLink() && history.linkDetails(ordinal).device !=
                                         "/dev/ttyUSB" + std::to_string(want.port))
                    return false;
            }
            // Each index: its records' times and states, oldest first.
            for (int input = -1; input < kInputCount; ++input) {
                const TimeIndex &index =
                    input < 0 ? history.linkEvents() : history.changesOf(input);
                uint64_t previous = 0;
                for (size_t i = 0; i < index.size(); ++i) {
                    const TimeIndexEntry entry = index[i];
                    const HistoryRecord &want = appended[entry.ordinal()];
                    // An entry must lie in the held range, have an ordinal above the one before
                    // it, belong to this index, keep its record's monotonic time and, for an
                    // input, its state.
                    if (entry.ordinal() < history.firstOrdinal() ||
                        (i > 0 && entry.ordinal() <= previous) || want.input != input ||
                        entry.monotonicNs != want.monotonicNs ||
                        (input >= 0 && entry.on() != want.value))
                        return false;
                    previous = entry.ordinal();
                }
            }
            return true;
        };
        for (int i = 0; i < 120; ++i) {
            // The wall clock is off by the jump for events 40 to 79 only.
            if (i == 40)
                wall += std::chrono::milliseconds(wallJumpMs);
            if (i == 80)
                wall -= std::chrono::milliseconds(wallJumpMs);
            // The sequence jump stays in effect. With -60, the count after event 59 is 60, adding
            // -60 wraps it to 0, and the next stamp is 1, as a new session would be.
            if (i == 60)
                sequence += static_cast<uint64_t>(sequenceJump);
            append(i);
        }
        QCOMPARE(history.endOrdinal(), uint64_t(120));
        // With a capacity of 50, only the last 50 of the 120 records are held.
        QCOMPARE(history.size(), size_t(std::min(capacity, 120)));
        QVERIFY(sameAsAppended());
        // Cleared, then a record far from the first ones.
        history.clear();
        // After the clear, both offsets grow by twice the jump again. The 29 appends use i = 1 to
        // 29, so i = 25 is a link event and there are 28 changes.
        wall += std::chrono::milliseconds(wallJumpMs) * 2;
        sequence += static_cast<uint64_t>(sequenceJump) * 2;
        for (int i = 1; i < 30; ++i)
            append(i);
        QCOMPARE(history.size(), size_t(29));
        QVERIFY(sameAsAppended());
    }

    void columnCacheMatchesAFreshLook()
    {
        // Changes at uneven times, a link loss and back, across many columns.
        ChangeHistory history(5000);
        EventScript script;
        script.link(LinkEventKind::Connected).fullRead(0b101);
        // A fixed seed for the linear congruential step gives the same gaps and changes on every
        // run.
        uint32_t seed = 17;
        const auto feedSome = [&](int count) {
            EventScript more(script.monotonic(), script.wall());
            for (int i = 0; i < count; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Each gap is 0 to 2999 µs, so a column of 20 µs may hold no change, one change or
                // several.
                more.wait(std::chrono::microseconds(seed % 3000));
                if (i % 700 == 350)
                    more.link(i % 1400 == 350 ? LinkEventKind::Lost : LinkEventKind::Connected);
                else
                    more.change(static_cast<int>(seed >> 16) % 3, (seed >> 8 & 1u) != 0);
            }
            more.feed([&history](const auto &event) { history.append(event); });
            // The next batch continues from this batch's last times.
            script = more;
        };
        feedSome(2000);
        ColumnCache cache(history);
        // At 20 µs a column, 400 columns span 8 ms. The window starts 5 columns before the
        // script's start, so it also covers empty time.
        const double nsPerPixel = 20'000;
        const int64_t first = columnOf(nanoseconds(script.start()), nsPerPixel) - 5;
        const auto same = [&](int input, int64_t from, int count) {
            const ColumnSummary *cached = cache.columns(input, nsPerPixel, from, count);
            const auto fresh = summariseColumns(history, input, nsPerPixel, from, count);
            for (int c = 0; c < count; ++c)
                if (cached[c].first != fresh[size_t(c)].first ||
                    cached[c].last != fresh[size_t(c)].last ||
                    cached[c].changes != fresh[size_t(c)].changes)
                    return false;
            return true;
        };
        for (int input = 0; input < 3; ++input)
            QVERIFY(same(input, first, 400));
        // Panned both ways: only the new columns are computed.
        const uint64_t before = cache.computed();
        QVERIFY(same(1, first + 100, 400));
        QVERIFY(same(1, first - 50, 400));
        // Panning right by 100 needs 100 columns beyond the first window, and panning left by 50
        // needs 50 before it, so 150 in all. This count relies on the columns already computed
        // being kept.
        QCOMPARE(cache.computed() - before, uint64_t(50 + 100));
        // New records, then the oldest dropped past the capacity.
        feedSome(1000);
        for (int input = 0; input < 3; ++input)
            QVERIFY(same(input, first + 200, 400));
        feedSome(4000);
        // With 2000, 1000 and 4000 events fed, the history is past its capacity of 5000, so the
        // cache must forget the records that were dropped.
        QVERIFY(history.dropped() > 0);
        for (int input = 0; input < 3; ++input)
            QVERIFY(same(input, first + 200, 400));
        // A pulse in one column and a burst are told apart.
        ColumnSummary pulse{0, 0, 2};
        ColumnSummary burst{0, 1, 5};
        // Whether a summary is a pulse or a burst is read from its own three values alone.
        QVERIFY(pulse.pulse() && !pulse.burst());
        QVERIFY(burst.burst() && !burst.pulse());
    }

    void millionChangesStayWithinTheirMemory()
    {
        ChangeHistory history;
        EventScript script;
        InputChange change{
            0, true, ChangeSource::StateReport, {script.monotonic(), script.wall(), 0}};
        // Only the input, the state, the monotonic time and the sequence change from one change to
        // the next, with each input flipping once every 30 changes.
        for (uint64_t i = 0; i < 1'200'000; ++i) {
            change.input = static_cast<int>(i % 30);
            change.on = i / 30 % 2 == 0;
            change.stamp.monotonic += 1ms;
            change.stamp.sequence = i + 1;
            history.append(change);
        }
        // The default capacity holds 1,000,000 records, so 200,000 of the 1,200,000 are dropped.
        QCOMPARE(history.size(), size_t(1'000'000));
        QCOMPARE(history.dropped(), uint64_t(200'000));
        // 32,000,000 bytes for 1,000,000 records allows 32 bytes a record on average, indexes
        // included. The message shows the amount used.
        QVERIFY2(history.memoryUsed() <= 32'000'000,
                 qPrintable(QString::number(history.memoryUsed())));
    }
};

QTEST_MAIN(HistoryModelTest)
#include "tst_history_model.moc"
