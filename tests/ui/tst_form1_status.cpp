// What the window tells the user beyond the states themselves, on Qt's
// offscreen platform against a scripted link: which indicators are current,
// why a port failed, a lost link, the port buttons' tooltips, menu and device
// chooser, automatic reconnection, a press while the message is up, and text
// that stays readable under a dark colour scheme.
#include "FormFixture.h"

#include <DeviceChooser.h>
#include <ReadableText.h>
#include <Reconnector.h>
#include <SerialPorts.h>

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Settings strings for ports 2 and 3, in the same format as kCom1.
const QString kCom2 = "COM2:9600,N,8,1";
const QString kCom3 = "COM3:9600,N,8,1";

// Runs action on the first widget of type T that comes up modally or as a
// popup, from inside its event loop; gives up after a while.
template <typename T> class WhenShown
{
  public:
    // Polling starts at once, so the object must exist before the call that opens the widget.
    // Popups are checked before modal widgets. The give-up timer uses m_poll as its context, so it
    // is dropped if the WhenShown is destroyed first.
    explicit WhenShown(std::function<void(T *)> action) : m_action(std::move(action))
    {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget *shown = QApplication::activePopupWidget();
            if (shown == nullptr)
                shown = QApplication::activeModalWidget();
            auto *widget = qobject_cast<T *>(shown);
            // m_done makes sure the action runs once, even if another timeout is already queued.
            if (widget == nullptr || m_done)
                return;
            m_done = true;
            m_poll.stop();
            m_action(widget);
        });
        m_poll.start();
        QTimer::singleShot(10000, &m_poll, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
    }
    // True only once a matching widget was shown and the action ran on it.
    bool done() const { return m_done; }

  private:
    std::function<void(T *)> m_action;
    QTimer m_poll;
    bool m_done = false;
};

// The darkest pixel of an indicator's label, as rendered.
QColor darkestLabelPixel(QCheckBox *box)
{
    // grab renders the box with its current palette, as it would be painted.
    const QImage image = box->grab().toImage();
    // The search starts from white, so a label with no pixels drawn gives back white.
    QColor darkest(Qt::white);
    // Right of the check square: only the label is drawn there.
    for (int x = image.width() / 2; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y).lightnessF() < darkest.lightnessF())
                darkest = image.pixelColor(x, y);
    return darkest;
}

// Puts a new file at path, surely another inode than any file there before.
// A pseudo-terminal pair whose terminal end nobody has open: a device that
// opens, as a module's line would.
class PseudoTerminalPair
{
  public:
    // If grantpt or unlockpt fails, the controller is closed again and isOpen reports false.
    PseudoTerminalPair()
    {
        m_controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_controller >= 0 && (::grantpt(m_controller) != 0 || ::unlockpt(m_controller) != 0)) {
            ::close(m_controller);
            m_controller = -1;
        }
    }
    ~PseudoTerminalPair()
    {
        if (m_controller >= 0)
            ::close(m_controller);
    }
    PseudoTerminalPair(const PseudoTerminalPair &) = delete;
    PseudoTerminalPair &operator=(const PseudoTerminalPair &) = delete;

    bool isOpen() const { return m_controller >= 0; }
    // Call this only while isOpen is true.
    QString path() const { return QString::fromLocal8Bit(::ptsname(m_controller)); }

  private:
    int m_controller = -1;
};

// Writes an empty path.new and renames it onto path, so the name appears in one step, with the
// file already complete. A failed open or rename records a test failure and returns from this
// helper only.
void replaceWithNewNode(const QString &path)
{
    QFile fresh(path + ".new");
    QVERIFY(fresh.open(QIODevice::WriteOnly));
    fresh.close();
    QVERIFY(::rename(QFile::encodeName(fresh.fileName()).constData(),
                     QFile::encodeName(path).constData()) == 0);
}

// Light text on dark backgrounds, with disabled text in mid-grey. The tests expect the form to
// keep its white window and still pick text that can be read.
QPalette darkScheme()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return dark;
}

} // namespace

// init turns automatic reconnection off before each test, because the setting is stored in
// QSettings and would otherwise carry over from the test that switched it on.
class TestForm1Status : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void freshness();
    void failureDetails_data();
    void failureDetails();
    void lostLink();
    void pressWhileTheMessageIsUp();
    void portToolTipsAndMark();
    void portMenu();
    void deviceChooser();
    void chooserSavesOnlyWhatOpens_data();
    void chooserSavesOnlyWhatOpens();
    void reconnectAutomatically_data();
    void reconnectAutomatically();
    void readableInADarkScheme();
};

void TestForm1Status::initTestCase()
{
    // The reconnect setting lives in QSettings: keep it away from the user's.
    static QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
}

void TestForm1Status::init()
{
    Reconnector::setEnabled(false);
}

// Each row runs its steps on a fresh Fixture and then compares which inputs are current and which
// are shown on.
void TestForm1Status::freshness()
{
    struct Row
    {
        const char *name;
        std::function<void(Fixture &)> steps;
        QList<int> expectedLive;
        QList<int> expectedOn;
    };
    const QList<Row> rows{
        {"start-up with COM1 absent",
         [](Fixture &f) {
             f.link.openResults[kCom1] = 0;
             f.form.load();
         },
         {},
         {}},
        {"a module that answers only 0x20 and 0x22",
         [](Fixture &f) {
             // -1 leaves queries 0x21 and 0x23 unanswered, so inputs 8 to 15 and 24 to 29 stay
             // stale. The FF answers make inputs 0 to 7 and 16 to 23 current and on.
             f.replies({0xFF, -1, 0xFF, -1});
             f.form.load();
         },
         inputRange(0, 7) + inputRange(16, 23), inputRange(0, 7) + inputRange(16, 23)},
        {"a state report revives an input of a silent group",
         [](Fixture &f) {
             // Group 8 to 15 is silent. 0x8A then makes input 9 current and on, while the rest of
             // that group stays stale.
             f.replies({0x00, -1, 0x00, 0x00});
             f.form.load();
             f.replies({0x8A});
             QTRY_VERIFY_WITH_TIMEOUT(f.indicator(9)->isChecked(), 5000);
         },
         inputRange(0, 7) + QList<int>{9} + inputRange(16, 29),
         {9}},
        {"a lost link",
         [](Fixture &f) {
             f.replies({0x01, 0x01, 0x01, 0x01});
             f.form.load();
             // After the loss nothing is current, but the last states stay on show: 0, 8, 16 and
             // 24.
             f.link.lost = true;
             QTRY_COMPARE_WITH_TIMEOUT(f.messages.size(), 1, 5000);
         },
         {},
         {0, 8, 16, 24}},
        {"a failed button while connected",
         [](Fixture &f) {
             f.replies({0x01, 0x01, 0x01, 0x01});
             f.form.load();
             // A failed open of COM3 while connected also leaves nothing current, but the
             // indicators keep their states.
             f.link.openResults[kCom3] = 0;
             f.button(3)->click();
         },
         {},
         {0, 8, 16, 24}},
        {"a good connect after a failed one",
         [](Fixture &f) {
             f.link.openResults[kCom1] = 0;
             f.form.load();
             // After the failed start, COM2's first answer 0x02 is bit 1, which is input 1, and
             // every input becomes current.
             f.replies({0x02, 0x00, 0x00, 0x00});
             f.button(2)->click();
         },
         inputRange(0, 29),
         {1}},
    };
    for (const Row &row : rows) {
        Fixture f;
        QVERIFY2(f.liveInputs().isEmpty(), "nothing is current before the first connect");
        row.steps(f);
        // The row's name is used as the failure text, so a mismatch shows which row failed.
        QVERIFY2(f.liveInputs() == row.expectedLive, row.name);
        QVERIFY2(f.shownOn() == row.expectedOn, row.name);
        // Stale indicators stay where they are: focusable, in the tab order.
        for (int input = 0; input < 30; ++input) {
            QVERIFY(f.indicator(input)->isEnabled());
            QVERIFY(QAccessible::queryAccessibleInterface(f.indicator(input))->state().focusable);
        }
    }
}

// The details are the library's reason with a capital first letter and a full stop added. A reason
// that does not name the port is put after "Cannot open COM2 on /dev/ttyS1: ", and an empty reason
// leaves only that sentence.
void TestForm1Status::failureDetails_data()
{
    QTest::addColumn<QString>("reason"); // the library's, for a failed open of COM2
    QTest::addColumn<QString>("details");

    QTest::newRow("no such device")
        << "cannot open COM2 on /dev/ttyS1: No such file or directory (no such device: map "
           "COM2 to the module's device)"
        << "Cannot open COM2 on /dev/ttyS1: No such file or directory (no such device: map "
           "COM2 to the module's device).";
    QTest::newRow("permission denied")
        << "cannot open COM2 on /dev/ttyUSB0: Permission denied (the user needs read and "
           "write access to the device, e.g. membership of the group \"dialout\" that owns it)"
        << "Cannot open COM2 on /dev/ttyUSB0: Permission denied (the user needs read and "
           "write access to the device, e.g. membership of the group \"dialout\" that owns it).";
    QTest::newRow("busy, with the holder")
        << "cannot open COM2 on /dev/ttyUSB0: Device or resource busy (minicom, process 4242, "
           "holds the port)"
        << "Cannot open COM2 on /dev/ttyUSB0: Device or resource busy (minicom, process 4242, "
           "holds the port).";
    QTest::newRow("not a terminal")
        << "cannot open COM2 on /dev/null: not a terminal (check the mapping of COM2)"
        << "Cannot open COM2 on /dev/null: not a terminal (check the mapping of COM2).";
    QTest::newRow("settings refused")
        << "cannot open COM2 on /dev/ttyUSB0: the device refused the line settings 9600,N,8,1"
        << "Cannot open COM2 on /dev/ttyUSB0: the device refused the line settings 9600,N,8,1.";
    QTest::newRow("a reason that names no port")
        << "Input/output error"
        << "Cannot open COM2 on /dev/ttyS1: Input/output error.";
    QTest::newRow("no reason at all") << ""
                                      << "Cannot open COM2 on /dev/ttyS1.";
}

void TestForm1Status::failureDetails()
{
    QFETCH(QString, reason);
    QFETCH(QString, details);

    Fixture f;
    // Start-up opens COM1 with the default results. Only then is COM2 made to fail.
    f.form.load();
    f.link.openResults[kCom2] = 0;
    f.link.openErrors[kCom2] = reason;
    f.button(2)->click();

    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(f.messages[0].text, QString("COM Interface Error"));
    QCOMPARE(f.messages[0].details, details);
}

void TestForm1Status::lostLink()
{
    Fixture f;
    // Mapped elsewhere since: the message names the device that was open.
    f.link.devices[1] = "/dev/ttyUSB7";
    // FF in the first answer turns inputs 0 to 7 on.
    f.replies({0xFF, 0x00, 0x00, 0x00});
    f.form.load();
    f.form.show();
    QVERIFY(f.timer()->isActive());

    // A report that came in before the loss is still applied.
    f.replies({0x48});
    f.link.lost = true;
    // The timeout allows two tick intervals plus half a second of margin.
    QTRY_COMPARE_WITH_TIMEOUT(f.messages.size(), 1, 2 * 500 + 500);
    QCOMPARE(f.messages[0].text, QString("COM Interface Error"));
    QCOMPARE(f.messages[0].details,
             QString("The link to COM1 on /dev/ttyUSB0 was lost: the device was disconnected.\n"
                     "Check the cable and the device, then press COM1 to connect again."));
    QVERIFY2(f.messages[0].timerActiveMeanwhile, "polling goes off only after the message");
    QVERIFY(!f.timer()->isActive());
    QVERIFY(!f.indicator(7)->isChecked());
    QCOMPARE(f.shownOn(), inputRange(0, 6));
    QVERIFY(f.liveInputs().isEmpty());
    // The lost port is let go at once, as after a failed connect.
    QCOMPARE(f.log.count("CLOSECOM"), 1);
    QVERIFY(f.form.portControls().toolTip(0).endsWith("Link lost"));

    // Nothing is polled afterwards, and nothing reconnects by itself.
    const qsizetype calls = f.log.size();
    // For three tick intervals there must be no new calls and no second message.
    QTest::qWait(3 * 500);
    QCOMPARE(f.log.size(), calls);
    QCOMPARE(f.messages.size(), 1);
}

// Start-up fails on COM1, and the hook presses COM2 through accessibility while the message is up.
// The press takes effect after OK, giving CLOSECOM and then a full read of COM2.
void TestForm1Status::pressWhileTheMessageIsUp()
{
    Fixture f;
    f.link.openResults[kCom1] = 0;
    int pressed = 0;
    f.whileMessageShown = [&] {
        // What assistive technology does to press a button.
        if (pressed++ > 0)
            return;
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(f.button(2));
        QVERIFY(button && button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The press is animated: it lands in the message's event loop.
        QTest::qWait(400);
    };
    // These answers are used by COM2's read, because COM1's open failed. 0x01 is input 0.
    f.replies({0x01, 0x00, 0x00, 0x00});
    f.form.load();

    // Carried out after OK: COM2 is open and polled.
    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(sentCalls(f.log),
             QStringList{"OPENCOM " + kCom1} + QStringList{"CLOSECOM"} + fullRead(kCom2));
    QVERIFY(f.timer()->isActive());
    QCOMPARE(f.shownOn(), QList<int>{0});
    QCOMPARE(f.liveInputs(), inputRange(0, 29));
}

// A tooltip gives the device, where its mapping comes from and the connection state. A child mark
// shows on the connected port's button without changing its layout.
void TestForm1Status::portToolTipsAndMark()
{
    Fixture f;
    f.link.devices[2] = "/dev/serial/by-id/usb-kv17-test";
    f.form.load();
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    // The geometries are kept to show later that moving the mark changed no layout.
    const QList<QRect> geometries{f.button(1)->geometry(), f.button(2)->geometry()};

    const QString first = f.button(1)->toolTip();
    QVERIFY2(first.startsWith("COM1: /dev/ttyS0") && first.contains("\nthe default device\n"),
             qPrintable(first));
    QVERIFY2(first.endsWith("\nConnected"), qPrintable(first));
    const QString second = f.button(2)->toolTip();
    QVERIFY2(second.startsWith(
                 "COM2: /dev/serial/by-id/usb-kv17-test (not present)\nmapped in your ports file"),
             qPrintable(second));
    QVERIFY2(second.endsWith("\nNot connected"), qPrintable(second));

    auto mark = [&](int port) {
        return f.button(port)->findChild<QWidget *>(
            QStringLiteral("CommandCOM%1_connected").arg(port));
    };
    QVERIFY(mark(1)->isVisible());
    QVERIFY(!mark(2)->isVisible());

    // COM2 opens with the default results, so the mark moves from COM1 to COM2.
    f.button(2)->click();
    QVERIFY(!mark(1)->isVisible());
    QVERIFY(mark(2)->isVisible());
    QVERIFY(f.button(1)->toolTip().endsWith("\nNot connected"));
    // Nothing moved or changed size.
    QCOMPARE(f.button(1)->geometry(), geometries[0]);
    QCOMPARE(f.button(2)->geometry(), geometries[1]);
    QCOMPARE(f.button(2)->text(), QString("COM2"));

    // A mapping changed meanwhile shows at the next tooltip.
    f.link.devices[1] = "/dev/ttyUSB3";
    QToolTip::hideText();
    // The tooltip text is rebuilt on a ToolTip event. Sending one directly avoids waiting for a
    // real hover.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), f.button(1)->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(f.button(1), &hover);
    QVERIFY(f.button(1)->toolTip().startsWith(
        "COM1: /dev/ttyUSB3 (not present)\nmapped in your ports file"));
}

// Each of the three ways opens the same two-entry menu. The reconnect setting is shared by all
// ports: it is switched on from port 0's menu and then seen checked in port 3's.
void TestForm1Status::portMenu()
{
    Fixture f;
    f.form.load();
    f.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));

    const QList<std::pair<const char *, std::function<void()>>> ways{
        {"right click",
         [&] {
             QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                     f.button(2)->mapToGlobal(QPoint(5, 5)));
             QApplication::sendEvent(f.button(2), &event);
         }},
        {"Menu key", [&] { QTest::keyClick(f.button(2), Qt::Key_Menu); }},
        {"Shift+F10", [&] { QTest::keyClick(f.button(2), Qt::Key_F10, Qt::ShiftModifier); }},
    };
    for (const auto &[way, open] : ways) {
        open();
        QMenu *menu = nullptr;
        // The assignment sits inside the condition, so menu holds the popup once the wait
        // succeeds.
        QTRY_VERIFY2((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())), way);
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << action->text();
        QCOMPARE(texts, QStringList({"Choose device for COM2…", "Reconnect automatically"}));
        QAction *reconnect = menu->actions().at(1);
        QVERIFY(reconnect->isCheckable());
        QVERIFY2(!reconnect->isChecked(), "off by default");
        // The menu is closed so the next way starts with no popup open.
        menu->close();
    }

    // The setting is kept where an administrator can preset it.
    QMenu *menu = f.form.portControls().createMenu(0, &f.form);
    // Triggering the checkable action turns it from off to on.
    menu->actions().at(1)->trigger();
    QVERIFY(QSettings("kv17", "kv17").value("reconnect/automatic").toBool());
    delete menu;
    menu = f.form.portControls().createMenu(3, &f.form);
    QVERIFY(menu->actions().at(1)->isChecked());
    delete menu;
}

// chooseDevice runs the dialog modally, and WhenShown drives it from inside that loop.
void TestForm1Status::deviceChooser()
{
    // A device that opens: a terminal nobody uses.
    PseudoTerminalPair terminal;
    QVERIFY(terminal.isOpen());
    Fixture f;
    // The current mapping, which the chooser must show preselected.
    f.link.devices[2] = "/tmp/kv17-chooser-now";
    f.form.load();
    f.log.clear();

    // Cancel changes nothing.
    WhenShown<DeviceChooser> cancel([](DeviceChooser *chooser) {
        auto *path = chooser->findChild<QLineEdit *>();
        path->setText("/tmp/kv17-chooser-other");
        chooser->reject();
    });
    // Ports are indexed from 0, so 1 is COM2, as the title checked later confirms.
    f.form.portControls().chooseDevice(1);
    QVERIFY(cancel.done());
    QVERIFY(f.log.isEmpty());
    QCOMPARE(f.link.devices[2], QString("/tmp/kv17-chooser-now"));

    // OK saves the mapping and runs the port's button action.
    QString title, preselected, accessibleName;
    int listed = -1;
    WhenShown<DeviceChooser> choose([&](DeviceChooser *chooser) {
        title = chooser->windowTitle();
        auto *path = chooser->findChild<QLineEdit *>();
        accessibleName = path->accessibleName();
        preselected = path->text();
        listed = chooser->findChild<QListWidget *>()->count();
        // The spaces around the path are trimmed before saving, as the SETPORTDEVICE entry below
        // shows.
        path->setText("  " + terminal.path() + " ");
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    // These answers are for COM2's read after saving: 0x03 is inputs 0 and 1.
    f.replies({0x03, 0x00, 0x00, 0x00});
    f.form.portControls().chooseDevice(1);
    QVERIFY(choose.done());
    QVERIFY(f.messages.isEmpty());
    QCOMPARE(title, QString("Device for COM2"));
    QCOMPARE(accessibleName, QString("Device path"));
    QCOMPARE(preselected, QString("/tmp/kv17-chooser-now"));
    // Every serial port found, or one line saying there is none.
    QCOMPARE(listed, std::max<int>(1, static_cast<int>(SerialPorts::available().size())));
    // The mapping is saved first, and the port is closed and read again afterwards.
    const QStringList saved{"SETPORTDEVICE 2 " + terminal.path(), "CLOSECOM"};
    QCOMPARE(sentCalls(f.log), saved + fullRead(kCom2));
    QCOMPARE(f.shownOn(), (QList<int>{0, 1}));
    QVERIFY(f.timer()->isActive());
}

// Each row gives a path the chooser must refuse, together with words expected in the message's
// details.
void TestForm1Status::chooserSavesOnlyWhatOpens_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << ""
                           << "No device was given";
    QTest::newRow("missing") << "/tmp/kv17-no-such-device"
                             << "does not open";
    QTest::newRow("the pseudo-terminal multiplexer") << "/dev/ptmx"
                                                     << "is no serial line";
    QTest::newRow("the null device") << "/dev/null"
                                     << "is not a terminal device";
    QTest::newRow("a folder") << "/tmp"
                              << "does not open";
    QTest::newRow("a plain file") << "<plain file>"
                                  << "is not a terminal device";
}

void TestForm1Status::chooserSavesOnlyWhatOpens()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The placeholder is replaced by a real empty file in a temporary folder.
    if (path == "<plain file>") {
        path = dir.filePath("ports.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Fixture f;
    f.link.devices[2] = "/dev/ttyUSB7";
    f.form.load();
    f.log.clear();

    WhenShown<DeviceChooser> choose([&](DeviceChooser *chooser) {
        chooser->findChild<QLineEdit *>()->setText(path);
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    f.form.portControls().chooseDevice(1);
    QVERIFY(choose.done());

    // The old mapping stays, nothing is opened, and the message says why.
    QCOMPARE(f.link.devices[2], QString("/dev/ttyUSB7"));
    // linkCalls is empty, so not even SETPORTDEVICE was sent.
    QVERIFY(linkCalls(f.log).isEmpty());
    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(f.messages[0].text, QString("The device for COM2 was not saved."));
    QVERIFY2(f.messages[0].details.contains(reason), qPrintable(f.messages[0].details));
}

void TestForm1Status::reconnectAutomatically_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("firstOpenFails");
    QTest::newRow("on") << true << false;
    QTest::newRow("on, the device opens only at the second try") << true << true;
    QTest::newRow("off, as by default") << false << false;
}

// A plain file stands for the device node, so that it can be removed and put back. The link is
// then told that it is lost.
void TestForm1Status::reconnectAutomatically()
{
    QFETCH(bool, enabled);
    QFETCH(bool, firstOpenFails);
    Reconnector::setEnabled(enabled);
    QTemporaryDir dir;
    const QString device = dir.filePath("device");
    QFile node(device);
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();

    Fixture f;
    f.link.devices[1] = device;
    f.replies({0x00, 0x00, 0x00, 0x00});
    f.form.load();
    // Unplugged: the device goes away and the link is lost.
    QVERIFY(QFile::remove(device));
    f.link.lost = true;
    QTRY_COMPARE_WITH_TIMEOUT(f.messages.size(), 1, 5000);
    QVERIFY(!f.timer()->isActive());
    // The details end with the reconnect sentence only when reconnection is enabled.
    QCOMPARE(f.messages[0].details.endsWith("kv17 connects again once the device is back."),
             enabled);
    QCOMPARE(f.form.session().state() == kv17::PortSession::State::WaitingForDevice, enabled);
    if (enabled)
        QVERIFY(f.button(1)->toolTip().endsWith("waiting for the device to come back"));

    // Plugged in again.
    f.log.clear();
    // The answers after reconnecting: 0x80 in the third answer is bit 7 of group 16, which is
    // input 23.
    f.replies({0x00, 0x00, 0x80, 0x00});
    if (firstOpenFails)
        f.link.openResults[kCom1] = 0;
    replaceWithNewNode(device);
    if (firstOpenFails) {
        // A driver still probing it: the try fails without a message, and
        // the session tries again by itself.
        QTRY_COMPARE_WITH_TIMEOUT(f.log.count("OPENCOM " + kCom1), 1, 5000);
        QCOMPARE(f.form.session().state(), kv17::PortSession::State::WaitingForDevice);
        QCOMPARE(f.messages.size(), 1);
        QVERIFY(!f.timer()->isActive());
        QVERIFY(f.button(1)->toolTip().endsWith("waiting for the device to come back"));
        // With no scripted result the open succeeds, as the wait that follows expects.
        f.link.openResults.remove(kCom1);
        f.log.clear();
        // The wait allows one retry interval plus two device checks.
        const auto retry =
            kv17::PortSession::kRetryInterval + 2 * kv17::PortSession::kDeviceCheckInterval;
        QTRY_VERIFY_WITH_TIMEOUT(f.timer()->isActive(), int(retry.count()));
        QCOMPARE(f.messages.size(), 1);
    } else if (enabled) {
        QTRY_VERIFY_WITH_TIMEOUT(f.timer()->isActive(), 5000);
    }
    if (enabled) {
        // The log was cleared before the node came back, so it holds the close and the full read
        // of COM1.
        QCOMPARE(sentCalls(f.log), QStringList{"CLOSECOM"} + fullRead(kCom1));
        QCOMPARE(f.shownOn(), QList<int>{23});
        QCOMPARE(f.liveInputs(), inputRange(0, 29));
        QVERIFY(f.button(1)->toolTip().endsWith("\nConnected"));
    } else {
        // For 2.5 s, which is five tick intervals, nothing must be sent while reconnection is off.
        QTest::qWait(2500);
        QVERIFY(f.log.isEmpty());
        QVERIFY(!f.timer()->isActive());
        // Switched on now, it waits for the next device at that path.
        QMenu *menu = f.form.portControls().createMenu(0, &f.form);
        // The menu's second entry switches reconnection on, and the session starts waiting for the
        // device at once.
        menu->actions().at(1)->trigger();
        delete menu;
        QCOMPARE(f.form.session().state(), kv17::PortSession::State::WaitingForDevice);
        replaceWithNewNode(device);
        QTRY_VERIFY_WITH_TIMEOUT(f.timer()->isActive(), 5000);
        QCOMPARE(sentCalls(f.log), QStringList{"CLOSECOM"} + fullRead(kCom1));
    }
}

// The dark palette is set for the whole application. The fixture is scoped so that it is destroyed
// before the original palette comes back.
void TestForm1Status::readableInADarkScheme()
{
    const QPalette original = QApplication::palette();
    QApplication::setPalette(darkScheme());
    {
        Fixture f;
        // 0x01 makes input 0 current and on. -1 leaves inputs 8 to 15 stale.
        f.replies({0x01, -1, 0x00, 0x00});
        f.form.load();
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        const QColor white(Qt::white);

        // Inputs 0 (live) and 8 (stale): both labels read on white, and the
        // stale one still looks greyed next to the live one.
        const QColor live = darkestLabelPixel(f.indicator(0));
        const QColor stale = darkestLabelPixel(f.indicator(8));
        // The live label must reach a contrast of at least 7:1 against white, and the stale one at
        // least 3:1. The stale one must also be lighter by more than 0.2.
        QVERIFY2(ReadableText::contrastRatio(live, white) >= 7.0, qPrintable(live.name()));
        QVERIFY2(ReadableText::contrastRatio(stale, white) >= 3.0, qPrintable(stale.name()));
        QVERIFY2(stale.lightnessF() > live.lightnessF() + 0.2,
                 qPrintable(live.name() + " " + stale.name()));
        QCOMPARE(f.form.palette().color(QPalette::Window), white);
    }
    // The original palette is restored before the light-scheme check, which needs the platform's
    // own colours.
    QApplication::setPalette(original);
    {
        // With a light scheme the platform's own text colour stays.
        Fixture f;
        QCOMPARE(f.form.palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::WindowText));
    }
}

QTEST_MAIN(TestForm1Status)
#include "tst_form1_status.moc"
