// The history window on the offscreen platform: opened from the designed
// window (Ctrl+H, the context menu), its rows and lanes for a known sequence,
// the filter, export, following the newest, and what assistive technology
// is told.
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
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace kv17;
using namespace kv17::testing;
using namespace std::chrono_literals;

namespace {

int64_t nanoseconds(kv17::BootClock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Connected, inputs 1 and 3 on, then a 1 ms pulse on input 5, input 1 off,
// the link lost and back.
EventScript knownSequence()
{
    EventScript script(kv17::BootClock::now() - 60s);
    script.link(LinkEventKind::Connected).fullRead(0b101).wait(10s);
    script.change(4, true).wait(1ms).change(4, false).wait(5s);
    script.change(0, false).wait(5s);
    script.link(LinkEventKind::Lost, 0, "the device was disconnected").wait(10s);
    script.link(LinkEventKind::Connected).fullRead(0b100).wait(2s);
    return script;
}

bool anyLineIn(const std::vector<QLine> &lines, const QRect &area)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QLine &line) {
        return area.contains(line.p1()) && area.contains(line.p2());
    });
}

bool anyBarIn(const std::vector<QRect> &bars, const QRect &area)
{
    return std::any_of(bars.begin(), bars.end(),
                       [&](const QRect &bar) { return area.contains(bar); });
}

} // namespace

class HistoryWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir.filePath("xdg"));
    }

    void openedByCtrlHAndTheContextMenu()
    {
        QStringList log;
        ScriptedLink link(log);
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        InputNames names;
        HistoryKeeper keeper(&names);
        WindowMenus menus(&form, names);
        connect(&menus, &WindowMenus::historyRequested, &keeper, &HistoryKeeper::showWindow);
        form.load();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(keeper.window() != nullptr);
        QTRY_VERIFY(keeper.window()->isVisible());
        QCOMPARE(keeper.window()->windowTitle(), "KV17 History");
        keeper.window()->close();
        QVERIFY(!keeper.window()->isVisible());

        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3),
                                form.mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(&form, &click);
        QVERIFY(menus.openMenu() != nullptr);
        menus.openMenu()->actions().first()->trigger();
        QTRY_VERIFY(keeper.window()->isVisible());
    }

    void rowsAndLanesOfAKnownSequence()
    {
        InputNames names;
        names.setName(0, 4, "Door closed");
        HistoryKeeper keeper(&names);
        const EventScript script = knownSequence();
        script.feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.sync();

        const HistoryModel &model = window.model();
        QCOMPARE(model.rowCount(), 1 + 30 + 2 + 1 + 1 + 1 + 30);
        const int pulse = 31;
        QCOMPARE(model.data(model.index(pulse, HistoryModel::Input)).toInt(), 5);
        QCOMPARE(model.data(model.index(pulse, HistoryModel::Name)).toString(), "Door closed");
        QCOMPARE(model.data(model.index(pulse, HistoryModel::State)).toString(), "on");
        QCOMPARE(model.data(model.index(pulse + 1, HistoryModel::State)).toString(), "off");
        QCOMPARE(model.data(model.index(pulse + 3, HistoryModel::State)).toString(), "link lost");

        // Zoomed out to all of it: the 1 ms pulse is a pixel wide, input 2
        // stays low, the loss is marked and its span shaded.
        Timeline &timeline = window.timeline();
        timeline.showAll();
        const QRect area(0, 0, 600, 30 * 20);
        timeline.resize(timeline.width(), timeline.height());
        const Timeline::Trace trace = timeline.trace(area);
        const auto lane = [&](int input) {
            const QRect rect = timeline.laneRect(timeline.laneOf(input));
            return QRect(area.left(), area.top() + rect.top() - timeline.laneRect(0).top(),
                         area.width(), rect.height());
        };
        QVERIFY(anyBarIn(trace.busy, lane(4)));
        QVERIFY(!anyBarIn(trace.busy, lane(1)));
        const auto verticalIn = [&](int input) {
            return std::count_if(trace.levels.begin(), trace.levels.end(), [&](const QLine &line) {
                return line.x1() == line.x2() && lane(input).contains(line.p1());
            });
        };
        // Known at the full read, unknown during the loss, known again.
        QCOMPARE(verticalIn(1), 3);
        QCOMPARE(verticalIn(0), 4); // and input 1 went off between
        QCOMPARE(trace.marks.size(), size_t(3));
        // Shaded: the margin before the first connect, and the loss.
        QCOMPARE(trace.shaded.size(), size_t(2));
        // Unknown during the loss: a middle line in every lane.
        QVERIFY(anyLineIn(trace.unknown, lane(1)));

        // Zoomed in closely, the pulse is a high stretch between two edges.
        timeline.setRange(nanoseconds(script.start()) + 10'001'500'000LL, 3'000'000);
        const Timeline::Trace close = timeline.trace(area);
        QVERIFY(close.busy.empty());
        QCOMPARE(std::count_if(close.levels.begin(), close.levels.end(),
                               [&](const QLine &line) {
                                   return line.x1() == line.x2() && lane(4).contains(line.p1());
                               }),
                 2);

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&window.changeList());
        QCOMPARE(list->role(), QAccessible::Table);
        QVERIFY(timeline.accessibleDescription().contains("Logic traces of 30 inputs"));
        QCOMPARE(timeline.accessibleName(), "Timeline");
    }

    void filterAppliesToBothViews()
    {
        HistoryKeeper keeper(nullptr);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        auto *filter = window.findChild<QLineEdit *>("filter");
        QTest::keyClicks(filter, "5, 1-2");
        QCOMPARE(window.timeline().shownInputs(), (1u << 4) | 0b11);
        QCOMPARE(window.timeline().laneOf(4), 2);
        QCOMPARE(window.timeline().laneOf(2), -1);
        QStringList inputs;
        for (int row = 0; row < window.model().rowCount(); ++row)
            inputs
                << window.model().data(window.model().index(row, HistoryModel::Input)).toString();
        QCOMPARE(inputs, (QStringList{"", "1", "2", "5", "5", "5", "1", "", "", "1", "2", "5"}));

        // Not understood: the filter stays as it was.
        filter->setText("31");
        QCOMPARE(window.timeline().shownInputs(), (1u << 4) | 0b11);
        QVERIFY(!filter->toolTip().isEmpty());
        filter->clear();
        QCOMPARE(window.model().rowCount(), 66);
        QCOMPARE(HistoryWindow::parseInputs("all"),
                 std::optional<uint32_t>(HistoryModel::kAllInputs));
        QCOMPARE(HistoryWindow::parseInputs("3-2"), std::nullopt);
    }

    void exportWritesWhatTheHistoryHolds()
    {
        HistoryKeeper keeper(nullptr);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        HistoryWindow &window = *keeper.window();
        const QString csv = m_dir.filePath("export.csv");
        window.setPathQuestion([&csv](QWidget *) { return csv; });
        window.findChild<QPushButton *>("export")->click();
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 1 + 66 + 1);
        QVERIFY(lines[32].contains(",5,,1,report,"));

        const QString vcd = m_dir.filePath("export.vcd");
        QCOMPARE(window.exportTo(vcd), QString());
        QFile dump(vcd);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QVERIFY(dump.readAll().contains("$var wire 1 % in5 $end"));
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
        int64_t clock = nanoseconds(script.monotonic());
        timeline.setClock([&clock] { return clock; });
        QVERIFY(follow->isChecked());
        QCOMPARE(timeline.rightEdge(), clock);
        clock += 5'000'000'000;
        QCOMPARE(timeline.rightEdge(), clock);

        // Panning lets go; the list follows while scrolled to the bottom.
        timeline.setFocus();
        QTest::keyClick(&timeline, Qt::Key_Left);
        QVERIFY(!follow->isChecked());
        QVERIFY(timeline.rightEdge() < clock);
        follow->click();
        QVERIFY(timeline.follows());

        // Selecting a row centres the timeline on it.
        QTableView &list = window.changeList();
        list.selectRow(31);
        QVERIFY(!timeline.follows());
        const int64_t pulse = window.model()
                                  .data(window.model().index(31, 0), HistoryModel::MonotonicRole)
                                  .toLongLong();
        QCOMPARE(timeline.rightEdge() - timeline.span() / 2, pulse);

        // New rows keep a list scrolled to the bottom there.
        list.scrollToBottom();
        EventScript more(script.monotonic());
        for (int i = 0; i < 200; ++i)
            more.change(i % 30, i % 60 < 30).wait(1ms);
        more.feed([&keeper](const auto &event) { keeper.add(event); });
        window.sync();
        QTRY_COMPARE(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
        QVERIFY(list.verticalScrollBar()->maximum() > 0);
    }

    void saysWhenOlderChangesWereDropped()
    {
        HistoryKeeper keeper(nullptr, 50);
        knownSequence().feed([&keeper](const auto &event) { keeper.add(event); });
        keeper.showWindow();
        auto *dropped = keeper.window()->findChild<QLabel *>("dropped");
        QVERIFY(dropped->isVisible());
        QCOMPARE(dropped->text(), "16 older changes dropped; record to a file to keep everything");
        QCOMPARE(keeper.window()->model().rowCount(), 50);
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "tst_history_window.moc"
