// What is added around the designed window for the names of the inputs and
// the history: the names shown in the indicators' tooltips and accessible
// descriptions (the labels stay the numbers), kept in the settings, preset by
// an administrator, cleared; the menus and Ctrl+H.
#include "FormControls.h"
#include "ScriptedLink.h"

#include <Form1.h>
#include <InputNames.h>
#include <WindowMenus.h>

#include <QAccessible>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using kv17::InputNames;

namespace {

// Separators are skipped, so a comparison lists only the entries a user can choose.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

QString description(QWidget *widget)
{
    // The accessible Description that screen readers get for the widget.
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

} // namespace

// initTestCase writes the administrator's preset once for both tests.
// namesShowInTooltipAndDescriptionAndAreKept clears every name it sets, so menusAndCtrlH starts
// without user names.
class WindowMenusTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QStringList m_log;

    QString userFile() const { return m_dir.filePath("config/kv17/kv17.conf"); }

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
        // The administrator's file, where /etc/xdg/kv17/kv17.conf would be.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath("xdg")));
        // The preset names COM1 input 7 and COM2 input 1. preset closes when it goes out of scope,
        // so its bytes are on disk before any test reads them.
        QVERIFY(QDir().mkpath(m_dir.filePath("xdg/kv17")));
        QFile preset(m_dir.filePath("xdg/kv17/kv17.conf"));
        QVERIFY(preset.open(QIODevice::WriteOnly));
        preset.write("[names.COM1]\n7=Pump running\n[names.COM2]\n1=Second port's first\n");
    }

    void namesShowInTooltipAndDescriptionAndAreKept()
    {
        ScriptedLink link(m_log);
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        form.load();
        InputNames names;
        WindowMenus menus(&form, names);
        // Index 4 is the indicator labelled "5".
        QCheckBox *five = FormControls::indicator(form, 4);
        QCheckBox *seven = FormControls::indicator(form, 6);

        // Preset by the administrator.
        QCOMPARE(seven->toolTip(), "Input 7: Pump running");
        // The description holds only the name; the tooltip adds the "Input N: " prefix.
        QCOMPARE(description(seven), "Pump running");
        QCOMPARE(five->toolTip(), QString());

        // Set through the menu's question.
        QString answer = "  Door\tclosed ";
        menus.setNameQuestion([&answer](QWidget *, int port, int input,
                                        const QString &current) -> std::optional<QString> {
            Q_UNUSED(port);
            Q_UNUSED(input);
            Q_UNUSED(current);
            return answer;
        });
        menus.nameInput(4);
        QCOMPARE(five->toolTip(), "Input 5: Door closed");
        QCOMPARE(description(five), "Door closed");
        QCOMPARE(five->text(), "5");
        // The key is the port's section plus the one-based input number.
        QCOMPARE(QSettings(userFile(), QSettings::IniFormat).value("names.COM1/5").toString(),
                 "Door closed");
        QCOMPARE(InputNames().name(0, 4), "Door closed");

        // Another port shows its own names.
        menus.setPort(1);
        QCOMPARE(five->toolTip(), QString());
        QCOMPARE(FormControls::indicator(form, 0)->toolTip(), "Input 1: Second port's first");
        menus.setPort(0);

        // Cleared, also over the preset.
        answer.clear();
        // Input 7's name comes only from the preset; clearing it still hides it.
        menus.nameInput(4);
        menus.nameInput(6);
        QCOMPARE(five->toolTip(), QString());
        QCOMPARE(seven->toolTip(), QString());
        QCOMPARE(description(seven), QString());
        QCOMPARE(InputNames().name(0, 4), QString());
        QCOMPARE(InputNames().name(0, 6), QString());
        // Key 5 has no preset under it, so clearing it removes the key.
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains("names.COM1/5"));

        // Cancel changes nothing.
        names.setName(0, 4, "Door closed");
        // Returning nullopt stands for a cancelled question.
        menus.setNameQuestion([](QWidget *, int, int, const QString &) { return std::nullopt; });
        menus.nameInput(4);
        QCOMPARE(names.name(0, 4), "Door closed");
        // Clears the name again so the user file is left without names.
        names.setName(0, 4, QString());
    }

    void menusAndCtrlH()
    {
        ScriptedLink link(m_log);
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        form.load();
        InputNames names;
        WindowMenus menus(&form, names);
        QSignalSpy history(&menus, &WindowMenus::historyRequested);
        form.show();
        form.activateWindow();
        // The key clicks below reach the form only once its window is active.
        QVERIFY(QTest::qWaitForWindowActive(&form));

        QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(history.count(), 1);

        // The background's menu, by a right click.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                form.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&form, &click);
        QVERIFY(menus.openMenu() != nullptr);
        QCOMPARE(actionTexts(menus.openMenu()), (QStringList{"History…", "Record to file…"}));
        // The first entry is "History…", so the count rises to 2.
        menus.openMenu()->actions().first()->trigger();
        QCOMPARE(history.count(), 2);
        menus.openMenu()->close();

        // An indicator's menu by the keyboard: Shift+F10 and the Menu key.
        for (const auto &[key, modifiers] :
             {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
            QCheckBox *five = FormControls::indicator(form, 4);
            five->setFocus();
            QTest::keyClick(five, key, modifiers);
            QTRY_VERIFY(menus.openMenu() != nullptr);
            QCOMPARE(actionTexts(menus.openMenu()),
                     (QStringList{"Name input 5…", "History…", "Record to file…"}));
            menus.openMenu()->close();
            // Waiting until the menu is closed keeps the previous round's menu from passing the
            // next check.
            QTRY_VERIFY(menus.openMenu() == nullptr);
        }
    }

    // The menu shows that it records, and choosing again stops.
    void recordToFile()
    {
        ScriptedLink link(m_log);
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        InputNames names;
        WindowMenus menus(&form, names);
        // The path question is replaced so no file dialog appears.
        menus.setPathQuestion([this](QWidget *) { return m_dir.filePath("trace.csv"); });
        QSignalSpy record(&menus, &WindowMenus::recordRequested);
        QSignalSpy stop(&menus, &WindowMenus::stopRecordingRequested);

        // Index -1 builds the background menu, where "Record to file…" is the action at index 1.
        // The test owns the returned menu.
        std::unique_ptr<QMenu> menu(menus.createMenu(-1, &form));
        QAction *action = menu->actions().at(1);
        QVERIFY(!action->isChecked());
        action->trigger();
        QCOMPARE(record.count(), 1);
        QCOMPARE(record.first().first().toString(), m_dir.filePath("trace.csv"));

        // Once a recording path is set, a newly built menu shows the record action checked and
        // adds a "Recording to <path>" entry.
        menus.setRecordingPath(m_dir.filePath("trace.csv"));
        menu.reset(menus.createMenu(-1, &form));
        QVERIFY(menu->actions().at(1)->isChecked());
        QVERIFY(actionTexts(menu.get()).contains("Recording to " + m_dir.filePath("trace.csv")));
        // Triggering the checked action emits stopRecordingRequested instead of recordRequested.
        menu->actions().at(1)->trigger();
        QCOMPARE(stop.count(), 1);

        QStringList shown;
        menus.setProblemPresenter([&shown](QWidget *, const QString &title,
                                           const QString &message) { shown << title << message; });
        // The message is shown unchanged under the title "KV17 Recording".
        menus.showRecordingProblem("Cannot record to /x/y.csv: No such file or directory.");
        QCOMPARE(shown, (QStringList{"KV17 Recording",
                                     "Cannot record to /x/y.csv: No such file or directory."}));
    }
};

QTEST_MAIN(WindowMenusTest)
#include "tst_window_menus.moc"
