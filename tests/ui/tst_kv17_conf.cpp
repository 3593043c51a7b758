// What kv17 writes in kv17.conf: the rename dialog's names and the
// "Reconnect automatically" choice each change their own line and keep every
// other byte of the file (other names with their quotes, comments, other
// sections, line ends); a name that cannot be saved is said so and stays as
// it was.
#include "ScriptedLink.h"

#include <Form1.h>
#include <InputNames.h>
#include <Reconnector.h>
#include <WindowMenus.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using kv17::InputNames;

// Each slot shares m_dir, and QTest runs slots in declaration order, so the file state passes from
// one test to the next. nameThatCannotBeSaved expects the user file to exist when it starts, and
// the reconnect test overwrites whatever clearedOverAPreset left behind.
class TestKv17Conf : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Only ever handed to each ScriptedLink; nothing here reads it back.
    QStringList m_log;

    // The user's file sits under the XDG_CONFIG_HOME that initTestCase points at the temporary
    // directory, so no test touches the real configuration.
    QString userFile() const { return m_dir.filePath("config/kv17/kv17.conf"); }

    // QVERIFY returns only from this helper, not from the calling test. A failed open is still
    // reported, but the caller goes on.
    void writeUserFile(const QByteArray &content)
    {
        QFile file(userFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QByteArray userFileContent() const
    {
        QFile file(userFile());
        // The "(missing)" text makes a later QCOMPARE fail with a readable value instead of
        // comparing against empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both variables are set before any InputNames, Reconnector or settings object reads them.
        // XDG_CONFIG_DIRS is where clearedOverAPreset puts its preset.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath("xdg")));
        // Only the user folder is made here; xdg/kv17 is created by the test that needs it.
        QVERIFY(QDir().mkpath(m_dir.filePath("config/kv17")));
    }

    void renameKeepsTheRestOfTheFile()
    {
        // The CRLF line ends, "#" and ";" comments, spaces around "=", and quoted values are all
        // expected back byte for byte after each change.
        const QByteArray before = "# set up by the administrator\r\n"
                                  "[names.COM1]\r\n"
                                  "7=\"Pump, main\"\r\n"
                                  "8=Valve \"A\"\r\n"
                                  "11 = Light/Hall #2\r\n"
                                  "; 12 is spare\r\n"
                                  "\r\n"
                                  "[reconnect]\r\n"
                                  "automatic=false\r\n";
        writeUserFile(before);
        ScriptedLink link(m_log);
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        InputNames names;
        WindowMenus menus(&form, names);
        // Ports and inputs are zero-based in the API: port 0, input 6 reads key 7 of [names.COM1].
        QCOMPARE(names.name(0, 6), "Pump, main");
        QCOMPARE(names.name(0, 7), "Valve \"A\"");
        QCOMPARE(names.name(0, 10), "Light/Hall #2");

        QString answer;
        menus.setNameQuestion(
            [&answer](QWidget *, int, int, const QString &) -> std::optional<QString> {
                return answer;
            });
        answer = "Door closed";
        // Input index 4 is key 5, which the file lacks. It is inserted right after the section's
        // last key line ("11 = …"), before the spare comment, and ends with CRLF like the rest of
        // the file.
        menus.nameInput(4);
        QByteArray expected = QByteArray(before).replace("#2\r\n", "#2\r\n5=Door closed\r\n");
        QCOMPARE(userFileContent(), expected);

        answer = "\"Quoted\" pump";
        menus.nameInput(6);
        expected.replace("7=\"Pump, main\"", "7=\"\\\"Quoted\\\" pump\"");
        QCOMPARE(userFileContent(), expected);

        answer.clear();
        menus.nameInput(7);
        expected.replace("8=Valve \"A\"\r\n", "");
        QCOMPARE(userFileContent(), expected);

        // A fresh InputNames rereads the file, checking that each written form parses back to the
        // same name.
        InputNames again;
        QCOMPARE(again.name(0, 4), "Door closed");
        QCOMPARE(again.name(0, 6), "\"Quoted\" pump");
        QCOMPARE(again.name(0, 7), QString());
        QCOMPARE(again.name(0, 10), "Light/Hall #2");
    }

    // Cleared over an administrator's preset: an empty name hides it.
    void clearedOverAPreset()
    {
        QVERIFY(QDir().mkpath(m_dir.filePath("xdg/kv17")));
        QFile preset(m_dir.filePath("xdg/kv17/kv17.conf"));
        QVERIFY(preset.open(QIODevice::WriteOnly));
        preset.write("[names.COM2]\n3=Preset, for all\n");
        preset.close();
        writeUserFile("[names.COM2]\n3 = Mine\n");
        InputNames names;
        QCOMPARE(names.name(1, 2), "Mine");
        // While the preset still names input 3, clearing writes an empty value ("3 =", keeping the
        // user's spacing) so that the preset stays hidden.
        QVERIFY(names.setName(1, 2, QString()));
        QCOMPARE(userFileContent(), QByteArray("[names.COM2]\n3 =\n"));
        QCOMPARE(InputNames().name(1, 2), QString());
        // With the preset gone, the same clear drops the line and leaves only the section header.
        QVERIFY(preset.remove());
        QVERIFY(names.setName(1, 2, QString()));
        QCOMPARE(userFileContent(), QByteArray("[names.COM2]\n"));
    }

    void reconnectChoiceKeepsTheRestOfTheFile()
    {
        const QByteArray before = "[names.COM1]\n"
                                  "7=\"Pump, main\"\n"
                                  "8=Valve \"A\"\n"
                                  "# the choice below is the user's\n"
                                  "[reconnect]\n"
                                  "automatic = false\n";
        writeUserFile(before);
        // The file says false, so the choice starts off; setEnabled(true) changes only the value
        // and keeps " = ".
        QVERIFY(!Reconnector::isEnabled());
        QVERIFY(Reconnector::setEnabled(true));
        QCOMPARE(userFileContent(), QByteArray(before).replace("= false", "= true"));
        QVERIFY(Reconnector::isEnabled());

        // This file has no [reconnect] section, so one is appended after a blank line, in the form
        // "automatic=false".
        writeUserFile("[names.COM1]\n8=Valve \"A\"\n");
        QVERIFY(Reconnector::setEnabled(false));
        QCOMPARE(userFileContent(),
                 QByteArray("[names.COM1]\n8=Valve \"A\"\n\n[reconnect]\nautomatic=false\n"));
        QVERIFY(!Reconnector::isEnabled());
    }

    void nameThatCannotBeSaved()
    {
        // A folder now stands at the file's path, so the save must fail.
        QVERIFY(QFile::remove(userFile()));
        QVERIFY(QDir().mkpath(userFile()));
        ScriptedLink link(m_log);
        Form1 form(link, [](QWidget *, const QString &, const QString &) {});
        InputNames names;
        WindowMenus menus(&form, names);
        QSignalSpy changed(&names, &InputNames::changed);
        QStringList shown;
        menus.setProblemPresenter([&shown](QWidget *, const QString &title,
                                           const QString &message) { shown << title << message; });
        menus.setNameQuestion([](QWidget *, int, int, const QString &) -> std::optional<QString> {
            return QStringLiteral("Door closed");
        });
        menus.nameInput(4);
        // The message counts from one (input 5, COM1) and names the full path.
        QCOMPARE(shown, (QStringList{"KV17 Names", "Cannot save the name of input 5 on COM1 in " +
                                                       userFile() +
                                                       ": it is a folder, not a plain file."}));
        QCOMPARE(names.name(0, 4), QString());
        // A failed save leaves the stored name unchanged and emits no changed signal.
        QCOMPARE(changed.count(), 0);
        // Removes the folder so the temporary directory can be cleaned up.
        QVERIFY(QDir(userFile()).removeRecursively());
    }
};

QTEST_MAIN(TestKv17Conf)
#include "tst_kv17_conf.moc"
