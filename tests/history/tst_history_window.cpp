// The history window on the offscreen platform: opened from the designed
// window (Ctrl+H, the context menu), its rows and lanes for a known sequence,
// the filter and what it refuses, export, following the newest, showing all
// that is held and what a first open shows, pointing and measuring on the
// timeline, Escape, and what assistive technology is told.
#include "HistoryEvents.h"
#include "ScriptedLink.h"

#include <Form1.h>
#include <HistoryKeeper.h>
#include <HistoryModel.h>
#include <HistoryWindow.h>
#include <InputNames.h>
#include <Timeline.h>
#include <WindowMenus.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace kv17;
using namespace kv17::testing;
using namespace std::chrono_literals;

namespace {

// Gives a BootClock time point as a nanosecond count from the clock's epoch. The timeline's
// setRange, rightEdge, span and clock all use this unit, so script times can be compared with them
// directly.
int64_t nanoseconds(kv17::BootClock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Connected, inputs 1 and 3 on, then a 1 ms pulse on input 5, input 1 off,
// the link lost and back.
EventScript knownSequence()
{
    // Starting 60 s in the past, the script lasts 32.001 s (10 + 0.001 + 5 + 5 + 10 + 2) and ends
    // about 28 s before now. change() takes a zero-based index, so change(4, …) is input 5. In
    // fullRead's mask bit 0 is input 1, so 0b101 is inputs 1 and 3.
    EventScript script(kv17::BootClock::now() - 60s);
    script.link(LinkEventKind::Connected).fullRead(0b101).wait(10s);
    script.change(4, true).wait(1ms).change(4, false).wait(5s);
    script.change(0, false).wait(5s);
    script.link(LinkEventKind::Lost, 0, "the device was disconnected").wait(10s);
    // The second full read, 0b100, leaves only input 3 on, so input 1 is still off after the loss.
    script.link(LinkEventKind::Connected).fullRead(0b100).wait(2s);
    return script;
}

// True when at least one rectangle lies wholly inside the area; a rectangle that is only partly
// inside does not count.
bool anyRectIn(const std::vector<QRect> &rects, const QRect &area)
{
    return std::any_of(rects.begin(), rects.end(),
                       [&](const QRect &rect) { return area.contains(rect); });
}

// A line counts only when both of its end points lie in the area, so a level line that crosses
// from one lane into another matches neither lane.
bool anyLineIn(const std::vector<QLine> &lines, const QRect &area)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QLine &line) {
        return area.contains(line.p1()) && area.contains(line.p2());
    });
}

// Makes the same test as anyRectIn, applied to the busy bars of a trace.
bool anyBarIn(const std::vector<QRect> &bars, const QRect &area)
{
    return std::any_of(bars.begin(), bars.end(),
                       [&](const QRect &bar) { return area.contains(bar); });
}

} // namespace

// Runs each check against real widgets on the offscreen platform. The temporary directory lasts
// for the whole run and holds the settings the windows use and the files written by the export
// checks.
class HistoryWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // On platforms whose settings follow the XDG paths, pointing both variables into the
        // temporary directory keeps each run away from the user's own configuration. This is done
        // before any window is made, so the first settings read already sees it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath("xdg")));
    }

    void openedByCtrlHAndTheContextMenu()
    {
        QStringList log;
        ScriptedLink link(log);
        // The callback passed as the third argument does nothing here.
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        InputNames names;
        HistoryKeeper keeper(&names);
        WindowMenus menus(&form, names);
        // Without this connection, the shortcut and the menu would only emit historyRequested, and
        // no window would appear.
        connect(&menus, &WindowMenus::historyRequested, &keeper, &HistoryKeeper::showWindow);
        form.load();
        form.show();
        // The shortcut reaches the form only once it is exposed and active, so both waits come
        // before the key press.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
        // The keeper has created its window by the time the shortcut returns, but it may become
        // visible later, hence QTRY.
        QVERIFY(keeper.window() != nullptr);
        QTRY_VERIFY(keeper.window()->isVisible());
        QCOMPARE(keeper.window()->windowTitle(), "KV17 History");
        // Closing only hides the window; the keeper still holds it, and the menu path below shows
        // it again.
        keeper.window()->close();
        QVERIFY(!keeper.window()->isVisible());

        // A mouse context-menu event at (3, 3) with its matching global position, sent directly so
        // that no real pointer is needed.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3),
                                form.mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(&form, &click);
        QVERIFY(menus.openMenu() != nullptr);
        // The first action of the open menu is the one expected to request the history.
        menus.openMenu()->actions().first()->trigger();
        QTRY_VERIFY(keeper.window()->isVisible());
    }

    void rowsAndLanesOfAKnownSequence()
    {
        InputNames names;
        // Names input index 4, shown as input 5, so the pulse rows carry that name.
        names.setName(0, 4, "Door closed");
        HistoryKeeper keeper(&names);
        const EventScript script = knownSequence();
        // Each scripted event is passed to the keeper in order.
        script.feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Called so that the model and timeline take in everything fed so far before they are
        // read.
        window.sync();

        const HistoryModel &model = window.model();
        // The count is one row for the connect, 30 for each full read (one per input), two for the
        // pulse, one for input 1 going off, one for the loss and one for the reconnect: 66 rows.
        QCOMPARE(model.rowCount(), 1 + 30 + 2 + 1 + 1 + 1 + 30);
        // Row 0 is the connect and rows 1 to 30 the first full read. So row 31 is the pulse's
        // rise, 32 its fall, 33 input 1 off and 34 the loss.
        const int pulse = 31;
        QCOMPARE(model.data(model.index(pulse, HistoryModel::Input)).toInt(), 5);
        QCOMPARE(model.data(model.index(pulse, HistoryModel::Name)).toString(), "Door closed");
        QCOMPARE(model.data(model.index(pulse, HistoryModel::State)).toString(), "on");
        QCOMPARE(model.data(model.index(pulse + 1, HistoryModel::State)).toString(), "off");
        QCOMPARE(model.data(model.index(pulse + 3, HistoryModel::State)).toString(), "link lost");

        // Zoomed out to all of it: the 1 ms pulse is a pulse mark (no burst),
        // input 2 stays low, the loss is marked and its span shaded.
        Timeline &timeline = window.timeline();
        timeline.showAll();
        const QRect area(0, 0, 600, 30 * 20);
        timeline.resize(timeline.width(), timeline.height());
        const Timeline::Trace trace = timeline.trace(area);
        // Turns a zero-based input's lane into a strip of the trace area. The strip has the lane's
        // height, its top is the lane's distance below lane 0 (the link lane), and it spans the
        // area's full width.
        const auto lane = [&](int input) {
            const QRect rect = timeline.laneRect(timeline.laneOf(input));
            return QRect(area.left(), area.top() + rect.top() - timeline.laneRect(0).top(),
                         area.width(), rect.height());
        };
        // At this zoom input 5's 1 ms pulse shows as a pulse line rather than a busy bar. Input
        // 2's lane, which never changes, has no pulse line.
        QVERIFY(anyLineIn(trace.pulses, lane(4)));
        QVERIFY(!anyBarIn(trace.busy, lane(4)));
        QVERIFY(!anyLineIn(trace.pulses, lane(1)));
        // Input 1 on after the full read: a filled band; input 2 never is.
        QVERIFY(anyRectIn(trace.high, lane(0)));
        QVERIFY(!anyRectIn(trace.high, lane(1)));
        // Counts the vertical level lines (x1 equal to x2) that start in an input's lane. Each one
        // is a step between levels, or between known and unknown.
        const auto verticalIn = [&](int input) {
            return std::count_if(trace.levels.begin(), trace.levels.end(), [&](const QLine &line) {
                return line.x1() == line.x2() && lane(input).contains(line.p1());
            });
        };
        // Known at the full read, unknown during the loss, known again.
        QCOMPARE(verticalIn(1), 3);
        QCOMPARE(verticalIn(0), 4); // and input 1 went off between
        // One mark for each link event: connected, lost, and connected again.
        QCOMPARE(trace.marks.size(), size_t(3));
        // Shaded: the margin before the first connect, and the loss.
        QCOMPARE(trace.shaded.size(), size_t(2));
        // Unknown during the loss: hatched in every lane.
        QVERIFY(anyRectIn(trace.unknown, lane(1)));

        // Zoomed in closely, the pulse is a high stretch between two edges.
        timeline.setRange(nanoseconds(script.start()) + 10'001'500'000LL, 3'000'000);
        const Timeline::Trace close = timeline.trace(area);
        // At this zoom nothing is condensed into bars or pulse marks, so the pulse is drawn as
        // exactly two vertical edges in input 5's lane.
        QVERIFY(close.busy.empty());
        QVERIFY(close.pulses.empty());
        QCOMPARE(std::count_if(close.levels.begin(), close.levels.end(),
                               [&](const QLine &line) {
                                   return line.x1() == line.x2() && lane(4).contains(line.p1());
                               }),
                 2);

        // The change list must present itself to assistive technology as a table, and the timeline
        // must carry a name and a description of what it draws.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&window.changeList());
        QCOMPARE(list->role(), QAccessible::Table);
        QVERIFY(
            timeline.accessibleDescription().contains("Logic traces of the link and 30 inputs"));
        QCOMPARE(timeline.accessibleName(), "Timeline");
    }

    void filterAppliesToBothViews()
    {
        // With no names given, rows carry no names here.
        HistoryKeeper keeper(nullptr);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        auto *filter = window.findChild<QLineEdit *>("filter");
        // "5, 1-2" selects inputs 5, 1 and 2. Return applies it at once instead of waiting for
        // typing to pause.
        QTest::keyClicks(filter, "5, 1-2");
        QTest::keyClick(filter, Qt::Key_Return);
        QCOMPARE(window.timeline().shownInputs(), (1u << 4) | 0b11);
        // Lanes follow the input order: the link in lane 0, input 1 in lane 1, input 2 in lane 2
        // and input 5 in lane 3. laneOf gives -1 for a hidden input such as input 3.
        QCOMPARE(window.timeline().laneOf(4), 3); // below the link lane, 1 and 2
        QCOMPARE(window.timeline().laneOf(2), -1);
        QStringList inputs;
        for (int row = 0; row < window.model().rowCount(); ++row)
            inputs
                << window.model().data(window.model().index(row, HistoryModel::Input)).toString();
        // Link rows have no input and pass any filter, and each full read keeps only inputs 1, 2
        // and 5. So the 66 rows become 12: connect, 1, 2, 5, the pulse's rise and fall, input 1
        // off, loss, reconnect, 1, 2, 5.
        QCOMPARE(inputs, (QStringList{"", "1", "2", "5", "5", "5", "1", "", "", "1", "2", "5"}));

        // Typed, "31" is never taken for "3" on its way: applied when typing pauses.
        filter->clear();
        // "3" alone would be a valid filter. The mask is checked after the error appears and is
        // still the earlier one, which shows "3" was never applied on the way to "31".
        QTest::keyClicks(filter, "31");
        auto *error = window.findChild<QLabel *>("filterError");
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(window.timeline().shownInputs(), (1u << 4) | 0b11);
        QVERIFY(error->text().contains("There is no input 31"));
        // Clearing the field removes both the error and the filter, bringing back all 66 rows.
        window.setFilterText("");
        QVERIFY(!error->isVisible());
        QCOMPARE(window.model().rowCount(), 66);
    }

    void filterTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint32_t>("inputs"); // 0: refused
        QTest::addColumn<QString>("error");
        const uint32_t all = HistoryModel::kAllInputs;
        QTest::newRow("empty") << "" << all << "";
        QTest::newRow("all, any case and spaces") << " ALL " << all << "";
        // Input n is bit n-1 of the mask, so "5, 1-2" sets bits 0, 1 and 4, giving 0b10011.
        QTest::newRow("numbers and ranges") << "5, 1-2" << 0b10011u << "";
        // Spaces around the dash are allowed; inputs 3 to 5 are bits 2 to 4, giving 0b11100.
        QTest::newRow("spaces around a dash") << "3 - 5" << 0b11100u << "";
        // Semicolons and spaces separate entries just as commas do; input 30 is bit 29.
        QTest::newRow("semicolons and spaces") << "1;2 30" << (0b11u | 1u << 29) << "";
        QTest::newRow("the whole range") << "1-30" << all << "";
        QTest::newRow("a range of one") << "7-7" << (1u << 6) << "";
        QTest::newRow("past the last input") << "31" << 0u << "There is no input 31";
        QTest::newRow("zero") << "0" << 0u << "There is no input 0";
        // A range is refused as a whole when one end is past input 30, and the message names the
        // first input that does not exist.
        QTest::newRow("a range past the end") << "28-31" << 0u << "There is no input 31";
        QTest::newRow("reversed") << "5-2" << 0u << "5-2 runs backwards: write 2-5";
        // The quotes in the expected messages are typographic ones, as the window writes them.
        QTest::newRow("letters") << "abc" << 0u << "“abc” is not an input number";
        QTest::newRow("a number among letters") << "1, 2x" << 0u << "“2x” is not an input";
        QTest::newRow("an open range") << "1-" << 0u << "“1-” is not an input";
        QTest::newRow("a negative number") << "-3" << 0u << "“-3” is not an input";
        QTest::newRow("two dashes") << "1-2-3" << 0u << "“1-2-3” is not an input";
        QTest::newRow("a plus sign") << "+4" << 0u << "“+4” is not an input";
    }

    void filterTexts()
    {
        QFETCH(QString, text);
        QFETCH(uint32_t, inputs);
        QFETCH(QString, error);
        ChangeHistory history;
        knownSequence().feed([&history](const auto &event) { history.append(event); });
        // The window is built straight over a ChangeHistory, with no keeper and no names.
        HistoryWindow window(history, nullptr);
        // Applying "9-10" first gives a known mask, bits 8 and 9, that any refused text must leave
        // in place.
        window.setFilterText("9-10");
        window.setFilterText(text);
        auto *label = window.findChild<QLabel *>("filterError");
        if (inputs != 0) {
            QCOMPARE(window.timeline().shownInputs(), inputs);
            QCOMPARE(window.model().filter(), inputs);
            QVERIFY(label->isHidden());
            return;
        }
        // Refused: said beside the field, and the lanes stay as they were.
        QVERIFY(!label->isHidden());
        QVERIFY2(label->text().contains(error), qPrintable(label->text()));
        // This is the same 0b11 << 8 that "9-10" gave: both the timeline and the model keep the
        // last accepted filter.
        QCOMPARE(window.timeline().shownInputs(), 0b11u << 8);
        QCOMPARE(window.model().filter(), 0b11u << 8);
        // The parser itself refuses the text too, so the refusal does not come from the window
        // alone.
        QCOMPARE(HistoryWindow::parseInputs(text), std::nullopt);
    }

    void exportWritesWhatTheHistoryHolds()
    {
        HistoryKeeper keeper(nullptr);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        const QString csv = m_dir.filePath("export.csv");
        // Replaces the file question with one that returns the CSV path at once, so the export
        // button writes there with no dialog.
        window.setPathQuestion([&csv](QWidget *) { return csv; });
        window.findChild<QPushButton *>("export")->click();
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // A new file, for Excel: a byte order mark before the header.
        QVERIFY(text.startsWith("\xEF\xBB\xBFtime,local_time,"));
        const QList<QByteArray> lines = text.split('\n');
        // Splitting on newlines gives the header, 66 rows and an empty piece after the final
        // newline: 68 pieces in all.
        QCOMPARE(lines.size(), 1 + 66 + 1);
        // lines[0] is the header, so lines[32] is row 31: the pulse's rise on input 5, which has
        // no name here.
        QVERIFY(lines[32].contains(",5,,1,report,"));

        const QString vcd = m_dir.filePath("export.vcd");
        // Called directly, exportTo returns an empty string when the file is written.
        QCOMPARE(window.exportTo(vcd), QString());
        QFile dump(vcd);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QByteArray definitions = dump.readAll();
        // The link is declared before input 1, and each is a one-bit wire.
        QVERIFY(definitions.contains("$var wire 1 ? link $end\n$var wire 1 ! in1 $end\n"));
        QVERIFY(definitions.contains("$var wire 1 % in5 $end"));
        // An unwritable path gives a non-empty message instead.
        QVERIFY(!window.exportTo("/nonexistent-kv17/x.csv").isEmpty());
    }

    void followKeepsTheNewestInView()
    {
        HistoryKeeper keeper(nullptr);
        EventScript script = knownSequence();
        script.feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        Timeline &timeline = window.timeline();
        auto *follow = window.findChild<QCheckBox *>("follow");
        // The lambda reads this variable by reference, so changing the variable moves the time the
        // timeline sees with no other call.
        int64_t clock = nanoseconds(script.monotonic());
        timeline.setClock([&clock] { return clock; });
        QVERIFY(follow->isChecked());
        // While following, the right edge is the current clock.
        QCOMPARE(timeline.rightEdge(), clock);
        clock += 5'000'000'000;
        // Five seconds later by this clock, the right edge has moved with it, with no sync.
        QCOMPARE(timeline.rightEdge(), clock);

        // Panning lets go; the list follows while scrolled to the bottom.
        timeline.setFocus();
        // Left pans back in time, which turns Follow off and leaves the right edge behind the
        // clock.
        QTest::keyClick(&timeline, Qt::Key_Left);
        QVERIFY(!follow->isChecked());
        QVERIFY(timeline.rightEdge() < clock);
        // Clicking the box turns following back on.
        follow->click();
        QVERIFY(timeline.follows());

        // Selecting a row marks its change, in view, and stops following.
        QTableView &list = window.changeList();
        list.selectRow(31);
        QVERIFY(!timeline.follows());
        const int64_t pulse = window.model()
                                  .data(window.model().index(31, 0), HistoryModel::MonotonicRole)
                                  .toLongLong();
        // The cursor goes to the row's ordinal in the history. The view moves so the pulse's time
        // lies between its left edge (right edge minus span) and its right edge.
        QCOMPARE(timeline.selected(), window.model().ordinalAt(31));
        QVERIFY(timeline.rightEdge() - timeline.span() <= pulse && pulse <= timeline.rightEdge());

        // New rows keep a list scrolled to the bottom there.
        list.scrollToBottom();
        // Continues from where the first script ended.
        EventScript more(script.monotonic());
        // Adds 200 changes 1 ms apart, spread over the 30 inputs. The first 30 turn each input on,
        // the next 30 turn them off, and so on, giving the list enough rows to scroll.
        for (int i = 0; i < 200; ++i)
            more.change(i % 30, i % 60 < 30).wait(1ms);
        more.feed([&keeper](const auto &event) { keeper.add(event); });
        window.sync();
        // After the new rows arrive, the scroll bar is back at its maximum. That maximum is above
        // 0, so the list really did scroll.
        QTRY_COMPARE(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
        QVERIFY(list.verticalScrollBar()->maximum() > 0);
    }

    void showAllReachesEverythingHeld()
    {
        ChangeHistory history;
        EventScript script = knownSequence();
        script.feed([&history](const auto &event) { history.append(event); });
        HistoryWindow window(history, nullptr);
        Timeline &timeline = window.timeline();
        int64_t clock = nanoseconds(script.monotonic());
        timeline.setClock([&clock] { return clock; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A click on a row lets go of Follow; later the link is lost and back.
        window.changeList().selectRow(31);
        QVERIFY(!timeline.follows());
        // Continues from the end of the first script, on both clocks.
        EventScript later(script.monotonic(), script.wall());
        // Thirty seconds on, the link is lost for 5 s, then reconnects with only input 1 on. The
        // clock is then set to the end, 1 s after the reconnect.
        later.wait(30s).link(LinkEventKind::Lost, 0, "unplugged").wait(5s);
        later.link(LinkEventKind::Connected).fullRead(0b1).wait(1s);
        later.feed([&history](const auto &event) { history.append(event); });
        clock = nanoseconds(later.monotonic());
        window.sync();

        const int64_t first = nanoseconds(script.start());
        const int64_t reconnect = nanoseconds(later.monotonic() - 1s);
        // The view holds everything when its left edge is at or before the first event and its
        // right edge at or after the reconnect. The trace must also show five link marks: three
        // from the first script, plus the loss and the reconnect.
        const auto holdsEverything = [&] {
            const int64_t left = timeline.rightEdge() - timeline.span();
            return left <= first && timeline.rightEdge() >= reconnect &&
                   timeline.trace(QRect(0, 0, 800, 600)).marks.size() == 5;
        };
        window.findChild<QPushButton *>("showAll")->click();
        QVERIFY(holdsEverything());
        // Show all reaches everything but does not turn Follow back on.
        QVERIFY(!timeline.follows());

        // Home, after panning away, with Follow off.
        timeline.setFocus();
        QTest::keyClick(&timeline, Qt::Key_Left);
        // Left, then Plus, move the view off the whole history, so the check fails before Home is
        // pressed.
        QTest::keyClick(&timeline, Qt::Key_Plus);
        QVERIFY(!holdsEverything());
        QTest::keyClick(&timeline, Qt::Key_Home);
        QVERIFY(holdsEverything());

        // Closed, a change while closed, opened again: Home shows it too.
        window.close();
        EventScript closed(later.monotonic(), later.wall());
        // Twenty seconds after the reconnect, input 8 (index 7) turns on while the window is
        // hidden. The clock is set 1 s past that change.
        closed.wait(20s).change(7, true);
        closed.feed([&history](const auto &event) { history.append(event); });
        clock = nanoseconds(closed.monotonic() + 1s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        timeline.setFocus();
        QTest::keyClick(&timeline, Qt::Key_Home);
        // Home reaches the change made while the window was closed and still starts at or before
        // the first event.
        QVERIFY(timeline.rightEdge() >= nanoseconds(closed.monotonic()));
        QVERIFY(timeline.rightEdge() - timeline.span() <= first);
    }

    void firstOpenShowsSinceMonitoringBegan_data()
    {
        QTest::addColumn<int>("idleSeconds");
        QTest::addColumn<bool>("whole"); // the whole history, or the latest stretch
        // The script below lasts 80 s; idleSeconds is how long after its last change the window
        // first opens.
        QTest::newRow("80 s of changes, just now") << 1 << true;
        QTest::newRow("80 s of changes, then three hours idle") << 3 * 3600 << false;
    }

    void firstOpenShowsSinceMonitoringBegan()
    {
        QFETCH(int, idleSeconds);
        QFETCH(bool, whole);
        ChangeHistory history;
        EventScript script(kv17::BootClock::now() - 4h);
        // The script connects with input 1 on and waits 1 s. Input 4 is then on for 40 s and off
        // for 39 s, and finally input 10 turns on: 80 s in all.
        script.link(LinkEventKind::Connected).fullRead(0b1).wait(1s);
        script.change(3, true).wait(40s).change(3, false).wait(39s);
        script.change(9, true);
        script.feed([&history](const auto &event) { history.append(event); });
        // This is when input 4 (index 3) went off, 39 s before the script's end.
        const int64_t lastOf3 = nanoseconds(script.monotonic() - 39s);

        HistoryWindow window(history, nullptr);
        Timeline &timeline = window.timeline();
        // now lies idleSeconds after the last change: 1 s in the first data row, 10,800 s in the
        // second.
        const int64_t now = nanoseconds(script.monotonic()) + int64_t(idleSeconds) * 1'000'000'000;
        timeline.setClock([now] { return now; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(timeline.follows());
        QCOMPARE(timeline.rightEdge(), now);
        const int64_t left = timeline.rightEdge() - timeline.span();
        // Every input that changed has its last change in view, not a flat lane.
        QVERIFY(left <= lastOf3);
        if (whole)
            QVERIFY(left <= nanoseconds(script.start()));
        const Timeline::Trace trace = timeline.trace(QRect(0, 0, 800, 31 * 20));
        // Each lane's strip is offset from the link lane and given lane 0's height; then the
        // vertical level lines that start in it are counted.
        const auto edgesIn = [&](int input) {
            const QRect lane(
                0, timeline.laneRect(timeline.laneOf(input)).top() - timeline.laneRect(0).top(),
                800, timeline.laneRect(0).height());
            return std::count_if(trace.levels.begin(), trace.levels.end(), [&](const QLine &l) {
                return l.x1() == l.x2() && lane.contains(l.p1());
            });
        };
        // At least one edge in each lane means neither input 4 nor input 10 is drawn as a flat
        // lane.
        QVERIFY(edgesIn(3) >= 1);
        QVERIFY(edgesIn(9) >= 1);
    }

    void pointingAndMeasuring()
    {
        InputNames names;
        names.setName(0, 4, "Door closed");
        ChangeHistory history;
        const EventScript script = knownSequence();
        script.feed([&history](const auto &event) { history.append(event); });
        HistoryWindow window(history, &names);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.sync();
        Timeline &timeline = window.timeline();
        QTableView &list = window.changeList();
        const HistoryModel &model = window.model();
        const int rise = 31; // the 1 ms pulse on input 5: row 31 on, row 32 off
        const auto timeOf = [&](int row) {
            return model.data(model.index(row, 0), HistoryModel::MonotonicRole).toLongLong();
        };
        // 10 ms around the pulse.
        timeline.setRange(timeOf(rise) + 6'000'000, 10'000'000);
        // The vertical centre of input 5's lane, where every click and hover on the pulse is made.
        const int y = timeline.laneRect(timeline.laneOf(4)).center().y();

        // A click selects the nearest change of the lane clicked.
        QTest::mouseClick(&timeline, Qt::LeftButton, {},
                          QPoint(timeline.xOf(timeOf(rise + 1)) + 20, y));
        // A click 20 px right of the fall is nearer the fall than the rise, so row 32 is selected.
        // A click 30 px left of the rise selects row 31.
        QCOMPARE(list.currentIndex().row(), rise + 1);
        QTest::mouseClick(&timeline, Qt::LeftButton, {},
                          QPoint(timeline.xOf(timeOf(rise)) - 30, y));
        QCOMPARE(list.currentIndex().row(), rise);
        // The click also puts the timeline's cursor on that change.
        QCOMPARE(timeline.selected(), model.ordinalAt(rise));
        // In the link lane, the nearest link event.
        timeline.showAll();
        // The link lane is lane 0; a click 2 px right of the loss (row 34) selects the loss.
        const int linkY = timeline.laneRect(0).center().y();
        QTest::mouseClick(&timeline, Qt::LeftButton, {},
                          QPoint(timeline.xOf(timeOf(rise + 3)) + 2, linkY));
        QCOMPARE(model.data(list.currentIndex().siblingAtColumn(HistoryModel::State)).toString(),
                 "link lost");

        // A row selected in the list places the cursor on its change.
        list.selectRow(rise);
        QCOMPARE(timeline.selected(), model.ordinalAt(rise));
        timeline.setRange(timeOf(rise) + 6'000'000, 10'000'000);
        const int riseX = timeline.xOf(timeOf(rise));
        const int fallX = timeline.xOf(timeOf(rise + 1));
        // The fall is more than 20 px right of the rise. So the midpoint used for hovering lies
        // inside the high stretch, and the drag below, a few pixels off each edge, stays nearest
        // its own edge.
        QVERIFY(timeline.rect().contains(riseX, y) && fallX > riseX + 20);

        // Hovering the pulse: input, name, state, since when and for how long.
        const QString hover = timeline.describeAt(QPoint((riseX + fallX) / 2, y));
        QVERIFY2(hover.startsWith("Input 5 “Door closed”: on from ") &&
                     hover.endsWith(" for 1.000 ms"),
                 qPrintable(hover));

        // The pulse's width by the keyboard: A at the rise, the next change, B.
        timeline.setFocus();
        // A puts cursor A on the selected change, the rise. Ctrl+Right then moves the selection to
        // the lane's next change, the fall, and B puts cursor B there.
        QTest::keyClick(&timeline, Qt::Key_A);
        QTest::keyClick(&timeline, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(list.currentIndex().row(), rise + 1);
        QTest::keyClick(&timeline, Qt::Key_B);
        // Cursors hold nanoseconds, so 1 ms is 1,000,000.
        QCOMPARE(*timeline.cursorB() - *timeline.cursorA(), 1'000'000);
        // The same text appears in the timeline, in the measurement label and in the accessible
        // description.
        QVERIFY(timeline.measurement().startsWith("B − A = 1.000 ms"));
        QVERIFY(window.findChild<QLabel *>("measurement")->text().startsWith("B − A = 1.000 ms"));
        QVERIFY(timeline.accessibleDescription().contains("B − A = 1.000 ms"));
        // Delete clears the cursors and the measurement.
        QTest::keyClick(&timeline, Qt::Key_Delete);
        QVERIFY(!timeline.cursorA() && timeline.measurement().isEmpty());

        // And by a drag with Shift, a few pixels off each edge: the cursors snap.
        QTest::mousePress(&timeline, Qt::LeftButton, Qt::ShiftModifier, QPoint(riseX - 3, y));
        // QTest's mouse move carries no held buttons, so a move with the left button down is built
        // and sent by hand.
        QMouseEvent move(QEvent::MouseMove, QPointF(fallX + 4, y),
                         timeline.mapToGlobal(QPointF(fallX + 4, y)), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QApplication::sendEvent(&timeline, &move);
        QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::ShiftModifier, QPoint(fallX + 4, y));
        // Pressed 3 px left of the rise and released 4 px right of the fall, the cursors still
        // land exactly 1 ms apart.
        QCOMPARE(*timeline.cursorB() - *timeline.cursorA(), 1'000'000);

        // The delay from input 1 going off to the link's loss, lane by lane.
        list.selectRow(rise + 2); // input 1 off
        // Input 1 goes off 15.001 s after the script's start, and the link is lost at 20.001 s.
        QTest::keyClick(&timeline, Qt::Key_A);
        // Home shows everything, so the loss is in view.
        QTest::keyClick(&timeline, Qt::Key_Home);
        // Each Up moves one lane higher, from input 1's lane to the link lane 0.
        for (int lane = timeline.laneOf(0); lane > 0; --lane)
            QTest::keyClick(&timeline, Qt::Key_Up);
        // In the link lane, the next change after cursor A is the loss.
        QTest::keyClick(&timeline, Qt::Key_Right, Qt::ControlModifier);
        QTest::keyClick(&timeline, Qt::Key_B);
        // 20.001 s minus 15.001 s is 5,000,000,000 ns.
        QCOMPARE(*timeline.cursorB() - *timeline.cursorA(), 5'000'000'000);
        QVERIFY(timeline.measurement().startsWith("B − A = 5.000 s"));
    }

    void escapeClosesTheWindow()
    {
        HistoryKeeper keeper(nullptr);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        // Waits until the window is active, so the Escape press goes to a focused window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.timeline().setFocus();
        QTest::keyClick(&window.timeline(), Qt::Key_Escape);
        // The window may hide only after the key event returns, hence QTRY.
        QTRY_VERIFY(!window.isVisible());
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ns");
        QTest::addColumn<QString>("text");
        // Under a second, the text is in milliseconds with three decimals, so 1,000 ns is 0.001
        // ms.
        QTest::newRow("a microsecond") << qint64(1'000) << "0.001 ms";
        QTest::newRow("a millisecond") << qint64(1'000'000) << "1.000 ms";
        QTest::newRow("seconds") << qint64(12'345'000'000) << "12.345 s";
        // 184.567 s is 3 min and 4.567 s. In the next row, 7,384.567 s is 2 h (7,200 s), 3 min and
        // 4.567 s.
        QTest::newRow("minutes") << qint64(184'567'000'000) << "3 min 4.567 s";
        QTest::newRow("hours") << qint64(7'384'567'000'000) << "2 h 3 min 4.567 s";
        // A negative duration starts with the minus sign U+2212, not a hyphen.
        QTest::newRow("backwards") << qint64(-2'500'000) << "−2.500 ms";
    }

    void durations()
    {
        QFETCH(qint64, ns);
        QFETCH(QString, text);
        QCOMPARE(Timeline::durationText(ns), text);
    }

    void saysWhenOlderChangesWereDropped()
    {
        // The second argument caps the history at 50 changes.
        HistoryKeeper keeper(nullptr, 50);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        auto *dropped = keeper.window()->findChild<QLabel *>("dropped");
        QVERIFY(dropped->isVisible());
        // The script makes 66 changes, so the 16 oldest are dropped and 50 rows remain.
        QCOMPARE(dropped->text(), "16 older changes dropped; record to a file to keep everything");
        QCOMPARE(keeper.window()->model().rowCount(), 50);
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "tst_history_window.moc"
