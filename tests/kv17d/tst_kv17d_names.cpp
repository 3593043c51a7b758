// The same [names.COM1] lines read by both programs: kv17 (InputNames, over
// the user's kv17.conf) and kv17d (its configuration) give every input the
// same name, and what kv17's rename writes reads back alike in both.
#include <DaemonConfig.h>
#include <InputNames.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using kv17::InputNames;

namespace {

// Checks that kv17's InputNames, reading a kv17.conf under a temporary XDG_CONFIG_HOME, and
// kv17d's parseConfig read the same [names.COM1] lines as the same name for each input. kBroker is
// put in front of the names so the text given to parseConfig also holds a broker host. The
// data-driven test sends single tricky lines through both readers and expects one name from each.
// The round-trip test names inputs with InputNames::setName, then reads the file it wrote three
// ways: the writer, a fresh InputNames, and kv17d. All three must give NameLines::cleaned of the
// typed text.
const QByteArray kBroker = "[broker]\nhost = localhost\n";

// kv17d's name for input (1 to 30) on COM1 from a file's names, or its error.
QString kv17dName(const QByteArray &names, int input)
{
    kv17d::ConfigError error;
    const auto config =
        kv17d::parseConfig("kv17d.conf", (kBroker + names).toStdString(), 0, {"pc", ""}, error);
    // On a parse failure the error text comes back with an "error: " prefix, so the comparison
    // fails and shows why, instead of dereferencing an empty config.
    if (!config)
        return "error: " + QString::fromStdString(error.text());
    // Inputs are given from 1 but names is indexed from 0, so input 5 reads names[4].
    return QString::fromStdString(config->names[static_cast<size_t>(input - 1)]);
}

} // namespace

class TestNames : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void linesReadAlike_data();
    void linesReadAlike();
    void writtenByKv17ReadAlike();

  private:
    // Sits under the directory that initTestCase makes XDG_CONFIG_HOME, which is where the tests
    // expect InputNames to read and write.
    QString userFile() const { return m_dir.filePath("config/kv17/kv17.conf"); }
    void writeUserFile(const QByteArray &content);

    QTemporaryDir m_dir;
};

void TestNames::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both the user and the system config locations point inside the temporary directory, so no
    // kv17.conf outside it is read.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath("xdg")));
    // QFile does not create directories, so the kv17 directory must exist before writeUserFile
    // opens the file.
    QVERIFY(QDir().mkpath(m_dir.filePath("config/kv17")));
}

void TestNames::writeUserFile(const QByteArray &content)
{
    QFile file(userFile());
    // Truncate makes each row's lines replace the previous row's. A failing QVERIFY here returns
    // only from this helper, though the test is still marked failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void TestNames::linesReadAlike_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("name"); // empty: none (kv17d says "Input n")

    const QByteArray forty(40, 'x');
    QTest::newRow("comma") << QByteArray("7=Pump, main\n") << 7 << "Pump, main";
    QTest::newRow("quotes inside") << QByteArray("8=Valve \"A\"\n") << 8 << "Valve \"A\"";
    QTest::newRow("# and /") << QByteArray("11=Light/Hall #2\n") << 11 << "Light/Hall #2";
    QTest::newRow("; and # after blanks")
        << QByteArray("12=Hall ; east # 2\n") << 12 << "Hall ; east # 2";
    // Blanks around the key and value are dropped, and the inner double blank becomes one space.
    QTest::newRow("blanks around") << QByteArray("  5 =   Door  closed \t\n") << 5 << "Door closed";
    // Forty 'x' and a 'y' are written and only the forty are expected, so names are cut to 40
    // characters.
    QTest::newRow("41 characters") << "3=" + forty + "y\n" << 3 << QString(forty);
    QTest::newRow("= inside") << QByteArray("4=a=b\n") << 4 << "a=b";
    // The value starts after the first '=', so a leading '=' in the name is kept.
    QTest::newRow("= first") << QByteArray("2==cmd|' /C calc'!A0\n") << 2 << "=cmd|' /C calc'!A0";
    QTest::newRow("empty value") << QByteArray("9=\n") << 9 << "";
    QTest::newRow("blank value") << QByteArray("9 =  \n") << 9 << "";
    QTest::newRow("wholly quoted") << QByteArray("6=\"Guard #2 open\"\n") << 6 << "Guard #2 open";
    QTest::newRow("quoted, with escapes")
        << QByteArray("6=\"\\\"A\\\" \\\\ B\"\n") << 6 << "\"A\" \\ B";
    QTest::newRow("escapes as kv17 wrote them")
        << QByteArray("8=Valve \\\"A\\\"\n") << 8 << "Valve \"A\"";
    // A backslash not followed by a quote or backslash stays as written.
    QTest::newRow("lone backslash") << QByteArray("10=Light\\Hall\n") << 10 << "Light\\Hall";
    QTest::newRow("quotes not around the whole")
        << QByteArray("6=\"A\" and \"B\"\n") << 6 << "\"A\" and \"B\"";
    QTest::newRow("an opening quote alone") << QByteArray("6=\"Valve\n") << 6 << "\"Valve";
    QTest::newRow("comment #") << QByteArray("# 5=Door\n") << 5 << "";
    QTest::newRow("comment ;") << QByteArray(";5=Door\n") << 5 << "";
    QTest::newRow("indented comment") << QByteArray("   # 5=Door\n") << 5 << "";
    QTest::newRow("CRLF") << QByteArray("14=Pump\r\n15=Fan, left\r\n") << 15 << "Fan, left";
    QTest::newRow("UTF-8") << QByteArray("13=Température\n") << 13 << "Température";
    // The literal is split so that "c" is not read as another hex digit of \x7f. The DEL comes
    // back as a space.
    QTest::newRow("control character") << QByteArray("16=Door\x7f"
                                                     "closed\n")
                                       << 16 << "Door closed";
}

void TestNames::linesReadAlike()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, input);
    QFETCH(QString, name);
    const QByteArray names = "[names.COM1]\n" + lines;

    writeUserFile(names);
    // InputNames numbers inputs from 0, so row input 16 is asked for as 15.
    QCOMPARE(InputNames().name(0, input - 1), name);
    // kv17d fills an unnamed input with "Input n", so an empty expected name stands for that.
    QCOMPARE(kv17dName(names, input),
             name.isEmpty() ? QStringLiteral("Input %1").arg(input) : name);
}

void TestNames::writtenByKv17ReadAlike()
{
    // An empty file, so setName starts with no names left over from the data rows.
    writeUserFile({});
    const QStringList typed{"Door closed",
                            "  Pump, main ",
                            "Valve \"A\"",
                            "\"Quoted\"",
                            "\"Quoted\" at the start",
                            "Light/Hall #2",
                            "; not a comment",
                            "# not a comment",
                            "[not a section]",
                            "=cmd|' /C calc'!A0",
                            "back\\slash \\\" and \\\\",
                            "Température, été",
                            QString(50, u'x')};
    InputNames names;
    for (int input = 0; input < typed.size(); ++input) {
        QString error;
        QVERIFY2(names.setName(0, input, typed[input], &error), qPrintable(error));
    }
    QFile file(userFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();

    // A second InputNames is made after the writes, so it reads from the file rather than from the
    // writer's memory.
    InputNames again;
    for (int input = 0; input < typed.size(); ++input) {
        // cleaned gives what survives of the typed text, e.g. the 50 'x' cut to 40. The writer,
        // the fresh reader and kv17d must each give exactly that.
        const QString kept = kv17::NameLines::cleaned(typed[input]);
        QCOMPARE(names.name(0, input), kept);
        QCOMPARE(again.name(0, input), kept);
        QCOMPARE(kv17dName(written, input + 1), kept);
    }
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_kv17d_names.moc"
