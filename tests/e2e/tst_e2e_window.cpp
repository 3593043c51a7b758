// The real window with the real libquarn.so against kv17-sim: what the user
// sees at start-up, on a change, on a port that is missing, and that closing
// the window closes the port.
#include "FormControls.h"
#include "SimulatorProcess.h"

#include <Form1.h>
#include <Module1.h>
#include <Reconnector.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Inputs 1, 6, 17 and 30 on, as the simulator numbers them.
const char *const kPattern = "10000100_00000000_10000000_000001";
const QList<int> kPatternOn{0, 5, 16, 29};

struct Fixture
{
    SimulatorProcess sim;
    Module1 link{QUARN_LIBRARY_PATH};
    std::unique_ptr<Form1> form;

    bool start()
    {
        if (!sim.start({"--pattern", kPattern}))
            return false;
        qputenv("QUARN_COM1", sim.terminal().toLocal8Bit());
        qputenv("QUARN_COM2", "/nonexistent/kv17-e2e-no-such-device");
        form = std::make_unique<Form1>(link);
        return true;
    }
    ~Fixture()
    {
        if (form)
            form->close();
    }

    QCheckBox *indicator(int input) const { return FormControls::indicator(*form, input); }
    QTimer *timer() const { return FormControls::timer(*form); }
    QList<int> shownOn() const { return FormControls::shownOn(*form); }
};

// Presses OK on the message box that the next action brings up, and tells
// what it said.
class MessageWatcher
{
  public:
    MessageWatcher()
    {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            texts << box->text();
            details << box->informativeText();
            titles << box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start();
    }

    QStringList texts;
    QStringList details;
    QStringList titles;

  private:
    QTimer m_poll;
};

} // namespace

class TestEndToEndWindow : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void startUpShowsTheModulesInputs();
    void changeInTheModuleShows();
    void missingPortShowsTheMessageAndKeepsTheIndicators();
    void lostModuleIsReportedAndReconnected_data();
    void lostModuleIsReportedAndReconnected();
    void closingTheWindowClosesThePort();
};

void TestEndToEndWindow::initTestCase()
{
    QApplication::setApplicationName("KV17");
    // The reconnect setting and the user's port mapping file: the test's own.
    static QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
}

void TestEndToEndWindow::startUpShowsTheModulesInputs()
{
    Fixture f;
    QVERIFY(f.start());
    f.form->load();
    QTRY_VERIFY_WITH_TIMEOUT(f.form->session().state() != kv17::PortSession::State::Reading, 10000);

    QCOMPARE(f.shownOn(), kPatternOn);
    QCOMPARE(f.indicator(29)->text(), QString("30"));
    QVERIFY(f.timer()->isActive());
    QCOMPARE(f.sim.received(), (QStringList{"rx 0x20", "rx 0x21", "rx 0x22", "rx 0x23"}));
}

void TestEndToEndWindow::changeInTheModuleShows()
{
    Fixture f;
    QVERIFY(f.start());
    f.form->load();
    f.form->show();
    QTRY_VERIFY_WITH_TIMEOUT(f.form->session().state() != kv17::PortSession::State::Reading, 10000);
    QCOMPARE(f.shownOn(), kPatternOn);

    // A tick comes every 500 ms; the bound only keeps a slow machine from failing.
    f.sim.command("on 5");
    QTRY_VERIFY_WITH_TIMEOUT(f.indicator(4)->isChecked(), 5000);
    f.sim.command("off 1");
    QTRY_VERIFY_WITH_TIMEOUT(!f.indicator(0)->isChecked(), 5000);
    QCOMPARE(f.shownOn(), (QList<int>{4, 5, 16, 29}));
    QCOMPARE(f.form->inputState()[4], 1);
    QCOMPARE(f.form->inputState()[0], 0);
}

void TestEndToEndWindow::missingPortShowsTheMessageAndKeepsTheIndicators()
{
    Fixture f;
    QVERIFY(f.start());
    f.form->load();
    f.form->show();
    QTRY_VERIFY_WITH_TIMEOUT(f.form->session().state() != kv17::PortSession::State::Reading, 10000);
    QCOMPARE(f.shownOn(), kPatternOn);

    MessageWatcher watcher;
    f.form->findChild<QPushButton *>("CommandCOM2")->click();

    QCOMPARE(watcher.texts, QStringList{"COM Interface Error"});
    QCOMPARE(watcher.titles, QStringList{"KV17"});
    // Beneath it, the library's reason: port, device, what went wrong.
    QCOMPARE(watcher.details.size(), 1);
    QVERIFY2(
        watcher.details[0].startsWith("Cannot open COM2 on /nonexistent/kv17-e2e-no-such-device: "
                                      "No such file or directory"),
        qPrintable(watcher.details[0]));
    QVERIFY(!f.timer()->isActive());
    QCOMPARE(f.shownOn(), kPatternOn);
    // COM1 was closed before COM2 was tried.
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.count("peer closed"), 1, 5000);

    // Back on COM1, a change made meanwhile shows in the full read. Its
    // report must be gone first, or it would be taken as the first reply.
    f.sim.command("on 10");
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.log().filter(QRegularExpression("^drop 0x8a")).size(), 1, 5000);
    f.form->findChild<QPushButton *>("CommandCOM1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.form->session().state() != kv17::PortSession::State::Reading, 10000);
    QVERIFY(watcher.texts.size() == 1);
    QVERIFY(f.timer()->isActive());
    QCOMPARE(f.shownOn(), (QList<int>{0, 5, 9, 16, 29}));
}

void TestEndToEndWindow::lostModuleIsReportedAndReconnected_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnect automatically") << true;
    QTest::newRow("off, as by default") << false;
}

void TestEndToEndWindow::lostModuleIsReportedAndReconnected()
{
    QFETCH(bool, reconnect);
    Reconnector::setEnabled(reconnect);
    QTemporaryDir dir;
    // Lock files are named by the base name of a path outside /dev: one of
    // this test's own, so that no other test's module takes it.
    const QString link = dir.filePath("kv17-e2e-reconnect");

    auto first = std::make_unique<SimulatorProcess>();
    QVERIFY(first->start({"--pattern", kPattern, "--link", link}));
    qputenv("QUARN_COM1", link.toLocal8Bit());
    Module1 library{QUARN_LIBRARY_PATH};
    Form1 form(library);
    // Watching from the start, so that a failed start cannot hang the test.
    MessageWatcher watcher;
    form.load();
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(form.session().state() != kv17::PortSession::State::Reading, 10000);
    QVERIFY2(watcher.texts.isEmpty(), qPrintable(watcher.details.join(' ')));
    QCOMPARE(FormControls::shownOn(form), kPatternOn);

    // The module leaves the line: reported within a tick, then polling stops.
    QVERIFY(first->kill());
    QTRY_COMPARE_WITH_TIMEOUT(watcher.texts, QStringList{"COM Interface Error"}, 5000);
    QVERIFY2(watcher.details[0].startsWith("The link to COM1 on " + link + " was lost"),
             qPrintable(watcher.details[0]));
    QTRY_VERIFY_WITH_TIMEOUT(!FormControls::timer(form)->isActive(), 5000);
    QCOMPARE(FormControls::shownOn(form), kPatternOn);
    auto *indicator = FormControls::indicator(form, 0);
    QVERIFY(QAccessible::queryAccessibleInterface(indicator)->state().disabled);

    // The module comes back at the same link, with other inputs on.
    SimulatorProcess second;
    QVERIFY(second.start({"--pattern", "0x2", "--link", link}));
    if (reconnect) {
        QTRY_COMPARE_WITH_TIMEOUT(FormControls::shownOn(form), QList<int>{1}, 10000);
        QVERIFY(FormControls::timer(form)->isActive());
        QVERIFY(!QAccessible::queryAccessibleInterface(indicator)->state().disabled);
        // One connect, whose full read asked every group (a group is asked
        // again when its reply came late on a loaded machine).
        QCOMPARE(second.count("peer open"), 1);
        QVERIFY(second.log().filter(QRegularExpression("^rx ")).size() >= 4);
    } else {
        QTest::qWait(2500);
        QCOMPARE(second.count("peer open"), 0);
        QVERIFY(!FormControls::timer(form)->isActive());
    }
    QCOMPARE(watcher.texts.size(), 1);
    form.close();
    Reconnector::setEnabled(false);
}

void TestEndToEndWindow::closingTheWindowClosesThePort()
{
    Fixture f;
    QVERIFY(f.start());
    f.form->load();
    f.form->show();
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.count("peer open"), 1, 5000);
    QCOMPARE(f.sim.count("peer closed"), 0);

    QVERIFY(f.form->close());
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.count("peer closed"), 1, 5000);
}

QTEST_MAIN(TestEndToEndWindow)
#include "tst_e2e_window.moc"
