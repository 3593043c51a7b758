// kv17.conf changed one line at a time: a table of files and changes with
// the exact bytes that must come out (other names with their quotes,
// comments, other sections, line ends, a byte order mark all stay), and the
// write itself: a symbolic link and the file's mode stay, a missing folder
// is made, a folder in the file's place is an error that changes nothing.
#include <SettingsFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>

using namespace kv17;

namespace {

// Builds a change for section whose matcher accepts a key only when it equals key exactly, so "1"
// never matches "11"; key is also the name written for a new line, and an empty optional asks for
// the key's removal, as the "removed" rows show.
SettingsChange changeOf(const QString &section, const QString &key, std::optional<QString> value)
{
    return {section, [key](const QString &found) { return found == key; }, key, std::move(value)};
}

// A file that cannot be opened gives "(missing)" rather than empty bytes, so it never passes for
// an empty file that was expected.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Truncate drops whatever the path held before. QVERIFY and QCOMPARE return only from this helper
// on failure, though the test still counts as failed.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

// Needed so that addColumn and QFETCH can carry std::optional<QString>; the empty optional is the
// removal case.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSettingsFile : public QObject
{
    Q_OBJECT

  private slots:
    void oneLineChanges_data();
    void oneLineChanges();
    void linesAsRead();
    void writeKeepsLinkAndMode();
    void writeErrors();

  private:
    // One temporary folder for the whole test object, shared by the write tests; their different
    // file names keep them apart, and it goes away with the object.
    QTemporaryDir m_dir;
};

// Each row gives the bytes before, one change, and the exact bytes after. Most rows build after
// from before with one replace, so any other byte that moved fails the compare.
void TestSettingsFile::oneLineChanges_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("value");
    QTest::addColumn<QByteArray>("after");

    // Three keys in names.COM1 with a quoted value, quotes inside a value, blanks around = and a #
    // inside a value, then a comment, a blank and a commented section.
    const QByteArray file = "# kv17 for the press hall\n"
                            "[names.COM1]\n"
                            "7=\"Pump, main\"\n"
                            "8=Valve \"A\"\n"
                            "11 = Light/Hall #2\n"
                            "; spare: 12\n"
                            "\n"
                            "# the reconnect choice\n"
                            "[reconnect]\n"
                            "automatic=true\n";
    QTest::newRow("a name's value changes, the rest stays")
        << file << "names.COM1"
        << "8" << std::optional<QString>("Valve \"B\"")
        << QByteArray(file).replace("8=Valve \"A\"", "8=Valve \"B\"");
    QTest::newRow("the key as written and the blanks around = stay")
        << file << "names.COM1"
        << "11" << std::optional<QString>("Light")
        << QByteArray(file).replace("11 = Light/Hall #2", "11 = Light");
    // Traced on file: the last key of names.COM1 is "11 = Light/Hall #2", so "5=Door" lands right
    // after it and before "; spare: 12", the blank and the comment that follow.
    QTest::newRow("a new key after the section's last, before its comments")
        << file << "names.COM1"
        << "5" << std::optional<QString>("Door")
        << QByteArray(file).replace("#2\n", "#2\n5=Door\n");
    QTest::newRow("removed") << file << "names.COM1"
                             << "7" << std::optional<QString>()
                             << QByteArray(file).replace("7=\"Pump, main\"\n", "");
    // The blank before = stays as written, but an empty value leaves no trailing blank: "5 = Door"
    // becomes "5 =".
    QTest::newRow("emptied, with no blank left after =")
        << QByteArray("[names.COM1]\n5 = Door\n") << "names.COM1"
        << "5" << std::optional<QString>("") << QByteArray("[names.COM1]\n5 =\n");
    QTest::newRow("another section") << file << "reconnect"
                                     << "automatic" << std::optional<QString>("false")
                                     << QByteArray(file).replace("=true", "=false");
    // A section not in the file is added at the end, after one blank line, as a new section header
    // with its key.
    QTest::newRow("a new section at the end, after a blank line")
        << file << "names.COM2"
        << "1" << std::optional<QString>("Second") << file + "\n[names.COM2]\n1=Second\n";
    QTest::newRow("an empty file")
        << QByteArray() << "names.COM1"
        << "5" << std::optional<QString>("Door") << QByteArray("[names.COM1]\n5=Door\n");
    // Removing from an empty file changes nothing and adds no section header.
    QTest::newRow("removed from an empty file") << QByteArray() << "names.COM1"
                                                << "5" << std::optional<QString>() << QByteArray();
    QTest::newRow("CRLF: kept, and new lines take it")
        << QByteArray("[names.COM1]\r\n5=Door\r\n\r\n[names.COM2]\r\n1=x\r\n") << "names.COM1"
        << "6" << std::optional<QString>("Gate")
        << QByteArray("[names.COM1]\r\n5=Door\r\n6=Gate\r\n\r\n[names.COM2]\r\n1=x\r\n");
    QTest::newRow("CRLF: a changed line keeps its own")
        << QByteArray("[names.COM1]\r\n5=Door\r\n") << "names.COM1"
        << "5" << std::optional<QString>("Gate") << QByteArray("[names.COM1]\r\n5=Gate\r\n");
    // The last line gets its missing "\n" before the new line is put after it.
    QTest::newRow("no line end at the end")
        << QByteArray("[names.COM1]\n5=Door") << "names.COM1"
        << "6" << std::optional<QString>("Gate") << QByteArray("[names.COM1]\n5=Door\n6=Gate\n");
    // Of two lines for one key, the later one is the value read, so only "5=Older" changes;
    // "5=Old" stays.
    QTest::newRow("the last of two lines, the one read")
        << QByteArray("[names.COM1]\n5=Old\n[x]\n[names.COM1]\n5=Older\n") << "names.COM1"
        << "5" << std::optional<QString>("New")
        << QByteArray("[names.COM1]\n5=Old\n[x]\n[names.COM1]\n5=New\n");
    // Removal takes the key from both sections, and the second header stays even though it is left
    // empty.
    QTest::newRow("removal takes every line of the key")
        << QByteArray("[names.COM1]\n5=Old\n6=b\n[names.COM1]\n5=Older\n") << "names.COM1"
        << "5" << std::optional<QString>() << QByteArray("[names.COM1]\n6=b\n[names.COM1]\n");
    // "# 5=Door" is not matched as the key; with no key line in the section, the new one goes
    // right after the header.
    QTest::newRow("a commented-out key is a comment")
        << QByteArray("[names.COM1]\n# 5=Door\n") << "names.COM1"
        << "5" << std::optional<QString>("Gate") << QByteArray("[names.COM1]\n5=Gate\n# 5=Door\n");
    QTest::newRow("the same key in another section stays")
        << QByteArray("[names.COM2]\n5=x\n[names.COM1]\n") << "names.COM1"
        << "5" << std::optional<QString>("y")
        << QByteArray("[names.COM2]\n5=x\n[names.COM1]\n5=y\n");
    // The byte order mark stays at the very start while the only key line is removed.
    QTest::newRow("a byte order mark stays")
        << QByteArray("\xEF\xBB\xBF[names.COM1]\n5=Door\n") << "names.COM1"
        << "5" << std::optional<QString>() << QByteArray("\xEF\xBB\xBF[names.COM1]\n");
    QTest::newRow("UTF-8") << QByteArray("[names.COM1]\n1=Température\n") << "names.COM1"
                           << "2" << std::optional<QString>("Été")
                           << QByteArray("[names.COM1]\n1=Température\n2=Été\n");
}

// Runs on bytes alone, with no file, so the table checks the text change apart from the write.
void TestSettingsFile::oneLineChanges()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, value);
    QFETCH(QByteArray, after);
    QCOMPARE(changedSettings(before, changeOf(section, key, value)), after);
}

// The byte order mark is dropped, blanks inside the brackets and a comment after "]" are ignored,
// and a comment may start after blanks. The key is split at the first "=" and trimmed, while the
// value keeps its blanks and its second "=" and loses only the "\r". A line with no "=" is Other.
void TestSettingsFile::linesAsRead()
{
    const auto lines = readSettingsLines("\xEF\xBB\xBF[ names.COM1 ] # x\r\n"
                                         "  ; 5=a\n"
                                         "7 = Pump, main = 2 \r\n"
                                         "text\n");
    QCOMPARE(lines.size(), size_t(4));
    QCOMPARE(lines[0].kind, SettingsLine::Kind::Section);
    QCOMPARE(lines[0].section, "names.COM1");
    QCOMPARE(lines[1].kind, SettingsLine::Kind::Comment);
    QCOMPARE(lines[2].kind, SettingsLine::Kind::Key);
    QCOMPARE(lines[2].section, "names.COM1");
    QCOMPARE(lines[2].key, "7");
    QCOMPARE(lines[2].value, " Pump, main = 2 ");
    QCOMPARE(lines[3].kind, SettingsLine::Kind::Other);
}

// Mode 0640 is set before the write and checked after it, and no ".lock" may stay beside the
// target. The link's target is relative, so it is resolved from the link's own folder.
void TestSettingsFile::writeKeepsLinkAndMode()
{
    // A link to the shared file: the link stays, the file it names changes.
    const QString shared = m_dir.filePath("shared/kv17.conf");
    QVERIFY(QDir().mkpath(m_dir.filePath("shared")));
    writeFile(shared, "[names.COM1]\n7=\"Pump, main\"\n");
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0640) == 0);
    const QString link = m_dir.filePath("user/kv17/kv17.conf");
    QVERIFY(QDir().mkpath(m_dir.filePath("user/kv17")));
    QVERIFY(QFile::link("../../shared/kv17.conf", link));
    QString error;
    QVERIFY2(SettingsFile::change(link, changeOf("names.COM1", "8", "Valve \"A\""), &error),
             qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contentOf(shared), QByteArray("[names.COM1]\n7=\"Pump, main\"\n8=Valve \"A\"\n"));
    struct stat status = {};
    QVERIFY(::stat(QFile::encodeName(shared).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QVERIFY(!QFileInfo::exists(shared + ".lock"));

    // A link to a file not made yet: the file is made where it points.
    const QString dangling = m_dir.filePath("dangling.conf");
    // The folder "made" does not exist yet, so this also shows a missing folder being made for the
    // target.
    QVERIFY(QFile::link(m_dir.filePath("made/later.conf"), dangling));
    QVERIFY2(SettingsFile::change(dangling, changeOf("reconnect", "automatic", "true"), &error),
             qPrintable(error));
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(contentOf(m_dir.filePath("made/later.conf")),
             QByteArray("[reconnect]\nautomatic=true\n"));

    // Nothing to change: no file is made.
    const QString none = m_dir.filePath("none/kv17.conf");
    // Removing from a file that does not exist succeeds and makes neither the folder nor the file.
    QVERIFY(SettingsFile::change(none, changeOf("names.COM1", "5", std::nullopt), &error));
    QVERIFY(!QFileInfo::exists(none));
}

// Each failing write must return false with its exact message, and the folder must still be a
// folder afterwards.
void TestSettingsFile::writeErrors()
{
    const QString folder = m_dir.filePath("folder.conf");
    QVERIFY(QDir().mkpath(folder));
    QString error;
    QVERIFY(!SettingsFile::change(folder, changeOf("names.COM1", "5", "Door"), &error));
    QCOMPARE(error, folder + ": it is a folder, not a plain file");
    QVERIFY(QFileInfo(folder).isDir());

    const QString loop = m_dir.filePath("loop.conf");
    // A link that names itself cannot be resolved, so the write fails with the usual
    // too-many-links message.
    QVERIFY(QFile::link(loop, loop));
    QVERIFY(!SettingsFile::change(loop, changeOf("names.COM1", "5", "Door"), &error));
    QCOMPARE(error, loop + ": too many levels of symbolic links");
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
