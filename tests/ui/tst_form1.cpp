// The window under Qt's offscreen platform, against a scripted link: layout,
// start-up, port buttons, the polling tick, shutdown and display-only
// indicators.
#include "FormFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The inputs 0 to 29, the same list as inputRange(0, 29).
QList<int> allInputs()
{
    QList<int> all;
    for (int input = 0; input < 30; ++input)
        all << input;
    return all;
}

} // namespace

// Each test slot builds its own Fixture, so no form, link or log carries over from one test to the
// next. QTest runs each _data slot to supply the rows of the slot with the same name.
class TestForm1 : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void geometry_data();
    void geometry();
    void windowLook();
    void labelsAndCaptions();
    void tabOrder();
    void startUpConnected();
    void startUpFails();
    void portButton_data();
    void portButton();
    void tickShowsAStateReport();
    void tickShowsEveryStepInOrder();
    void unloadClosesOnce_data();
    void unloadClosesOnce();
    void indicatorsIgnoreTheUser();
    void realMessageBox();
};

void TestForm1::initTestCase()
{
    QApplication::setApplicationName("KV17");
}

// Gives one row for each indicator and button, holding the object name and the exact rectangle
// expected.
void TestForm1::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("expected");

    // The design, converted at 15 twips per pixel.
    const int columnLeft[] = {24, 80, 136, 208};
    // The width of each indicator, indexed by input.
    const int width[30] = {33, 33, 33, 33, 33, 33, 33, 33, 49, 57, 57, 57, 57, 57, 57,
                           49, 49, 57, 57, 57, 57, 57, 57, 65, 49, 49, 49, 49, 49, 49};
    for (int input = 0; input < 30; ++input) {
        const QString name = QStringLiteral("Check1_%1").arg(input);
        // Inputs fill columns of eight from top to bottom. Input 10 is in column 1 (x 80) and row
        // 2 (y 16 + 48 = 64). Input 29 is in column 3 (x 208) and row 5 (y 136), 49 wide.
        QTest::newRow(qPrintable(name))
            << name << QRect(columnLeft[input / 8], 16 + 24 * (input % 8), width[input], 17);
    }
    QTest::newRow("CommandCOM1") << "CommandCOM1" << QRect(8, 216, 49, 25);
    QTest::newRow("CommandCOM2") << "CommandCOM2" << QRect(72, 216, 49, 25);
    QTest::newRow("CommandCOM3") << "CommandCOM3" << QRect(136, 216, 49, 25);
    QTest::newRow("CommandCOM4") << "CommandCOM4" << QRect(200, 216, 57, 25);
}

void TestForm1::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, expected);

    Fixture f;
    f.form.load();
    f.form.show();
    // Waits until the offscreen platform has exposed the window, so geometry and font metrics are
    // the ones used for painting.
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    auto *control = f.form.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), expected);
    QVERIFY(control->isVisible());

    // Its text is whole, at whatever scaling the display has: the design's
    // size holds the text beside a check box's box, or within a button's
    // margins, in the window's font.
    const QFontMetrics metrics = control->fontMetrics();
    QStyle *style = control->style();
    int needed = 0;
    // For a check box the space needed is the indicator's width, the spacing and the width of the
    // label text. For a button it is two margins and the width of the text.
    if (auto *box = qobject_cast<QCheckBox *>(control))
        needed = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                 style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                 metrics.horizontalAdvance(box->text());
    else if (auto *button = qobject_cast<QPushButton *>(control))
        needed = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                 metrics.horizontalAdvance(button->text().remove(QLatin1Char('&')));
    QVERIFY2(needed <= expected.width(),
             qPrintable(QStringLiteral("%1 needs %2 px of %3").arg(name).arg(needed).arg(expected.width())));
    QVERIFY(metrics.height() <= expected.height());
}

// Checks that the window has a fixed size with a minimise button but no maximise button, the
// design's font on every control, and white backgrounds with the system's text colours.
void TestForm1::windowLook()
{
    Fixture f;
    f.form.load();
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));

    QCOMPARE(f.form.size(), QSize(277, 255));
    // When the minimum size equals the maximum size, the user cannot resize the window.
    QCOMPARE(f.form.minimumSize(), f.form.maximumSize());
    QVERIFY(f.form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(f.form.windowFlags() & Qt::WindowMaximizeButtonHint));

    QCOMPARE(f.form.font().family(), QString("MS Sans Serif"));
    QCOMPARE(f.form.font().pointSizeF(), 8.25);
    QVERIFY(f.form.font().bold());
    QVERIFY(!f.form.font().italic() && !f.form.font().underline() && !f.form.font().strikeOut());

    QVERIFY(f.form.autoFillBackground());
    QCOMPARE(f.form.palette().color(QPalette::Window), QColor(Qt::white));
    const QPalette systemPalette = QApplication::palette();
    QCOMPARE(f.form.palette().color(QPalette::WindowText),
             systemPalette.color(QPalette::WindowText));
    for (int input = 0; input < 30; ++input) {
        QCheckBox *box = f.indicator(input);
        QVERIFY(box->autoFillBackground());
        QCOMPARE(box->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(box->font(), f.form.font());
    }
    for (int port = 1; port <= 4; ++port) {
        QCOMPARE(f.button(port)->font(), f.form.font());
        QCOMPARE(f.button(port)->palette().color(QPalette::ButtonText),
                 QApplication::palette(f.button(port)).color(QPalette::ButtonText));
    }

    // As rendered: white around the controls and behind the indicators' labels.
    // (The image has the display's pixels: scaled ones at 125 % or 150 %.)
    const QImage image = f.form.grab().toImage();
    // Turns logical coordinates into device pixels. At a ratio of 1.5, the point (270, 200) reads
    // pixel (405, 300).
    const auto colourAt = [&image](int x, int y) {
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(qRound(x * ratio), qRound(y * ratio));
    };
    QCOMPARE(colourAt(2, 2), QColor(Qt::white));
    QCOMPARE(colourAt(270, 200), QColor(Qt::white));
    for (int input = 0; input < 30; ++input) {
        const QRect box = f.indicator(input)->geometry();
        // A pixel just inside the top-right corner of each indicator, which lies in its label
        // area.
        QCOMPARE(colourAt(box.right() - 1, box.top() + 1), QColor(Qt::white));
    }
}

// Before load every indicator reads "1". Load numbers them, so input 0 reads "1" and input 29
// reads "30". The title keeps its trailing space throughout.
void TestForm1::labelsAndCaptions()
{
    Fixture f;
    QCOMPARE(f.form.windowTitle(), QString("KV17 "));
    for (int input = 0; input < 30; ++input)
        QCOMPARE(f.indicator(input)->text(), QString("1"));

    f.form.load();
    for (int input = 0; input < 30; ++input)
        QCOMPARE(f.indicator(input)->text(), QString::number(input + 1));
    for (int port = 1; port <= 4; ++port)
        QCOMPARE(f.button(port)->text(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(f.form.windowTitle(), QString("KV17 "));
}

// Tab moves through the four port buttons, then through the 30 indicators in order, and then wraps
// round to COM1.
void TestForm1::tabOrder()
{
    Fixture f;
    f.form.load();
    f.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));

    QList<QWidget *> expected;
    for (int port = 1; port <= 4; ++port)
        expected << f.button(port);
    for (int input = 0; input < 30; ++input)
        expected << f.indicator(input);
    expected << f.button(1); // and round again

    // The focus starts on the first control in the tab order.
    QTRY_COMPARE(QApplication::focusWidget(), expected.first());
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Object names are compared so that a failure shows which control took the focus.
        QCOMPARE(QApplication::focusWidget()->objectName(), expected[i]->objectName());
    }
}

// The timer is set to 500 ms but stays idle until load connects. Each answer covers eight inputs,
// with bit n of the k-th answer standing for input 8k+n. So 0x01 in the second answer is input 8,
// and 0x20 (bit 5) in the fourth answer is input 29.
void TestForm1::startUpConnected()
{
    Fixture f;
    QVERIFY(!f.timer()->isActive());
    QCOMPARE(f.timer()->intervalAsDuration(), std::chrono::milliseconds(500));

    f.replies({0x00, 0x01, 0x00, 0x20});
    f.form.load();

    QCOMPARE(sentCalls(f.log), fullRead(kCom1)); // no CLOSECOM before the first open
    QVERIFY(f.messages.isEmpty());
    QVERIFY(f.timer()->isActive());
    QCOMPARE(f.timer()->interval(), 500);
    QCOMPARE(f.shownOn(), (QList<int>{8, 29}));
    QCOMPARE(f.indicator(8)->text(), QString("9"));
}

// An open result of 0 makes OPENCOM fail. Nothing else is sent, one message is shown, polling
// stays off, no indicator is on, and the labels are still numbered.
void TestForm1::startUpFails()
{
    Fixture f;
    f.link.openResults[kCom1] = 0;
    f.form.load();

    QCOMPARE(f.log, QStringList{"OPENCOM " + kCom1});
    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(f.messages[0].text, QString("COM Interface Error"));
    QVERIFY(!f.timer()->isActive());
    QCOMPARE(f.shownOn(), QList<int>{});
    QCOMPARE(f.indicator(29)->text(), QString("30"));
}

// Each row gives the state after start-up, the port to press, whether its open succeeds, and the
// inputs expected on afterwards.
void TestForm1::portButton_data()
{
    QTest::addColumn<bool>("connectedBefore"); // COM1 opened at start-up, all inputs on
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QList<int>>("expectedOn");

    // portButton scripts the answers 01 01 01 01 for the re-read: the lowest bit of each group,
    // which is inputs 0, 8, 16 and 24.
    QTest::newRow("COM2 opens while connected") << true << 2 << true << QList<int>{0, 8, 16, 24};
    QTest::newRow("COM1 again re-reads") << true << 1 << true << QList<int>{0, 8, 16, 24};
    QTest::newRow("COM4 opens after a failed start")
        << false << 4 << true << QList<int>{0, 8, 16, 24};
    // The FF answers from start-up remain shown, because the failed open reads nothing new.
    QTest::newRow("COM3 fails while connected: indicators kept")
        << true << 3 << false << allInputs();
    QTest::newRow("COM2 fails when not connected") << false << 2 << false << QList<int>{};
}

void TestForm1::portButton()
{
    QFETCH(bool, connectedBefore);
    QFETCH(int, port);
    QFETCH(bool, opens);
    QFETCH(QList<int>, expectedOn);

    Fixture f;
    const QString settings = QStringLiteral("COM%1:9600,N,8,1").arg(port);
    // FF answers turn every input on at start-up, and an open result of 0 makes start-up fail
    // instead.
    if (connectedBefore)
        f.replies({0xFF, 0xFF, 0xFF, 0xFF});
    else
        f.link.openResults[kCom1] = 0;
    f.form.load();
    QCOMPARE(f.timer()->isActive(), connectedBefore);

    // For port 1 the settings string equals kCom1, so the next line's result replaces this one.
    f.link.openResults[kCom1] = 1;
    f.link.openResults[settings] = opens ? 1 : 0;
    // The log, the messages and any pending line bytes are cleared, so the checks below see only
    // what the click did.
    f.log.clear();
    f.messages.clear();
    f.link.incoming.clear();
    f.replies({0x01, 0x01, 0x01, 0x01});
    f.button(port)->click();

    // A button always sends CLOSECOM first, even when nothing is open, as in the row where COM4 is
    // pressed after a failed start.
    QStringList expectedLog{"CLOSECOM"};
    if (opens)
        expectedLog += fullRead(settings);
    else
        expectedLog << "OPENCOM " + settings;
    QCOMPARE(sentCalls(f.log), expectedLog);
    QCOMPARE(f.timer()->isActive(), opens);
    if (opens) {
        QVERIFY(f.messages.isEmpty());
    } else {
        QCOMPARE(f.messages.size(), 1);
        QCOMPARE(f.messages[0].text, QString("COM Interface Error"));
        // Polling is switched off only once the message has been dismissed.
        QCOMPARE(f.messages[0].timerActiveMeanwhile, connectedBefore);
    }
    QCOMPARE(f.shownOn(), expectedOn);
    QCOMPARE(f.form.windowTitle(), QString("KV17 "));
    // The label stays "18" after the click, whether the open worked or not.
    QCOMPARE(f.indicator(17)->text(), QString("18"));
}

// Starts with no scripted answers, so nothing is on after load. The form's own timer then picks up
// the line bytes pushed below.
void TestForm1::tickShowsAStateReport()
{
    Fixture f;
    f.form.load();
    f.form.show();
    QCOMPARE(f.shownOn(), QList<int>{});
    f.log.clear();

    // The module reports input 4 on; the next tick picks it up.
    f.link.incoming.push_back(0x85);
    // QTRY keeps running the event loop while it waits, so the 500 ms timer can fire, about ten
    // times within the 5 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(f.indicator(4)->isChecked(), 5000);
    QCOMPARE(f.indicator(4)->text(), QString("5"));
    // The model holds 1 for on and 0 for off, and changes together with the indicator.
    QCOMPARE(f.form.inputState()[4], 1);
    QCOMPARE(f.shownOn(), QList<int>{4});

    f.link.incoming.push_back(0x45);
    QTRY_VERIFY_WITH_TIMEOUT(!f.indicator(4)->isChecked(), 5000);
    QCOMPARE(f.form.inputState()[4], 0);
    // Ticks read, and nothing else.
    QCOMPARE(QSet<QString>(f.log.begin(), f.log.end()), QSet<QString>{"READBYTE"});
}

void TestForm1::tickShowsEveryStepInOrder()
{
    Fixture f;
    f.replies({0x00, 0x00, 0x00, 0x00});
    f.form.load();
    QList<bool> steps;
    connect(f.indicator(4), &QCheckBox::toggled, [&steps](bool on) { steps << on; });

    // A pulse shorter than a tick, and a report for another input, all taken
    // as they arrive: the tick still shows each step, in order.
    f.link.incoming.insert(f.link.incoming.end(), {0x85, 0x45, 0x85, 0x9E});
    // A direct tick reads all four bytes. The indicator's toggled signal has not fired when tick
    // returns, so the steps show up later from the event loop.
    f.form.session().tick();
    QCOMPARE(steps, QList<bool>{});
    // 0x85, 0x45 and 0x85 give on, off, on for input 4, while 0x9E affects only input 29.
    QTRY_COMPARE_WITH_TIMEOUT(steps, (QList<bool>{true, false, true}), 5000);
    QCOMPARE(f.shownOn(), (QList<int>{4, 29}));

    // A flood the window cannot follow step by step ends as the engine knows
    // it: what the last report said, current.
    steps.clear();
    // 10,001 bytes that end with the off report for input 4. Ticks are called until the line is
    // empty.
    for (int round = 0; round < 5000; ++round)
        f.link.incoming.insert(f.link.incoming.end(), {0x45, 0x85});
    f.link.incoming.push_back(0x45);
    while (!f.link.incoming.empty())
        f.form.session().tick();
    QTRY_VERIFY_WITH_TIMEOUT(!f.indicator(4)->isChecked(), 5000);
    QCOMPARE(f.form.inputState()[4], 0);
    // Even after the flood, every input still counts as current.
    QCOMPARE(f.liveInputs(), allInputs());
}

void TestForm1::unloadClosesOnce_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("not connected") << false;
}

// Closing sends CLOSECOM and stops polling whether or not the start-up open succeeded. A second
// close sends nothing more.
void TestForm1::unloadClosesOnce()
{
    QFETCH(bool, connected);

    Fixture f;
    f.link.openResults[kCom1] = connected ? 1 : 0;
    f.form.load();
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    f.log.clear();

    // close() returns true when the window has accepted being closed.
    QVERIFY(f.form.close());
    QCOMPARE(f.log, QStringList{"CLOSECOM"});
    QVERIFY(!f.timer()->isActive());

    // A second close (say, a stop signal after the user closed it) does not
    // close the link again.
    f.form.close();
    QCOMPARE(f.log, QStringList{"CLOSECOM"});
}

// Tries each way a user or a tool might flip an indicator. The checked box stays checked, the
// unchecked box stays unchecked, and nothing is sent to the link except the ticks' reads.
void TestForm1::indicatorsIgnoreTheUser()
{
    Fixture f;
    // 0x08 in the first answer is bit 3, which is input 3.
    f.replies({0x08, 0x00, 0x00, 0x00}); // input 3 on
    f.form.load();
    f.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    // The model and the log's length are noted before any action, so the later checks see only
    // what the actions caused.
    const InputState before = f.form.inputState();
    const qsizetype logBefore = f.log.size();

    const QList<std::pair<const char *, std::function<void(QCheckBox *)>>> actions{
        {"click on the box",
         [](QCheckBox *box) {
             // Clicks near the left edge, while the label click below hits the centre.
             QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
         }},
        {"click on the label",
         [](QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center()); }},
        {"space key",
         [](QCheckBox *box) {
             box->setFocus();
             QTRY_VERIFY(box->hasFocus());
             QTest::keyClick(box, Qt::Key_Space);
         }},
        {"click()", [](QCheckBox *box) { box->click(); }},
        // What an assistive tool's "toggle" action does.
        {"toggle()", [](QCheckBox *box) { box->toggle(); }},
    };
    for (const auto &[what, act] : actions) {
        for (int input : {3, 4}) {
            QCheckBox *box = f.indicator(input);
            // The indicators still take Tab focus, so the keyboard can reach them.
            QCOMPARE(box->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
            act(box);
            // Each action must leave the state as the module reported it: checked for input 3
            // only.
            QVERIFY2(box->isChecked() == (input == 3), what);
        }
    }
    QVERIFY(f.indicator(3)->isChecked());
    QVERIFY(!f.indicator(4)->isChecked());
    // Assistive technology still reads the label and the state.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(f.indicator(3));
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::CheckBox);
    QCOMPARE(accessible->text(QAccessible::Name), QString("4"));
    QVERIFY(accessible->state().checked);
    QVERIFY(accessible->state().focusable);
    QCOMPARE(f.form.inputState(), before);
    // Only the ticks' reads went to the link.
    for (qsizetype i = logBefore; i < f.log.size(); ++i)
        QCOMPARE(f.log[i], QString("READBYTE"));

    // The program still sets them.
    f.link.incoming.push_back(0x44);
    f.link.incoming.push_back(0x85);
    QTRY_VERIFY_WITH_TIMEOUT(!f.indicator(3)->isChecked() && f.indicator(4)->isChecked(), 5000);
}

// A Form1 built without a message hook shows a real QMessageBox. A timer polls for the box from
// inside its modal loop, records what it shows and presses OK.
void TestForm1::realMessageBox()
{
    QStringList log;
    ScriptedLink link{log};
    link.openResults[kCom1] = 0;
    Form1 form(link);

    // The library's reason becomes the box's informative text with its first letter in capitals
    // and a full stop added.
    link.openErrors[kCom1] = "cannot open COM1 on /dev/ttyS0: Permission denied (the user needs "
                             "read and write access to the device)";
    QString title, text, details;
    QMessageBox::StandardButtons buttons;
    int seen = 0;
    // The box runs its own event loop; look at it from inside and press OK.
    QTimer poll;
    poll.setInterval(20);
    // Each tick that finds a modal box counts it and presses OK, so seen equal to 1 means exactly
    // one box appeared.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        ++seen;
        title = box->windowTitle();
        text = box->text();
        details = box->informativeText();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    // Give up after a while instead of hanging, should the box never come.
    QTimer::singleShot(10000, this, [&] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    form.load();
    poll.stop();

    QCOMPARE(seen, 1);
    QCOMPARE(text, QString("COM Interface Error"));
    QCOMPARE(details, QString("Cannot open COM1 on /dev/ttyS0: Permission denied (the user needs "
                              "read and write access to the device)."));
    QCOMPARE(title, QString("KV17"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!form.findChild<QTimer *>("Timer1")->isActive());
    // load shows the box even though the window itself was never shown.
    QVERIFY(!form.isVisible()); // shown before the window ever was
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
