// The names lines' writer against their reader: whatever a name is, what
// valueOfName() writes reads back through nameOfValue() as the name that
// cleaned() keeps, for every short text over the characters that matter
// (quotes, backslashes, blanks, comment signs) and for the long, the
// multilingual and the odd.
#include <NameLines.h>

#include <QTest>

using namespace kv17;

class TestNameLines : public QObject
{
    Q_OBJECT

  private slots:
    void everyShortTextReadsBackAsWritten();
    void roundTrip_data();
    void roundTrip();
};

void TestNameLines::everyShortTextReadsBackAsWritten()
{
    // A plain letter plus quote, backslash, blank, # and =. Every text of length 1 to 6 over them
    // is tried, 55986 in all.
    const QString alphabet = QStringLiteral("a\"\\ #=");
    const int letters = static_cast<int>(alphabet.size());
    int count = 1;
    for (int length = 1; length <= 6; ++length) {
        count *= letters;
        for (int number = 0; number < count; ++number) {
            QString text;
            // number is read as base-6 digits, lowest first: for length 2, number 8 gives digits 2
            // then 1, a backslash then a quote.
            for (int rest = number, i = 0; i < length; ++i, rest /= letters)
                text += alphabet[rest % letters];
            const QString value = NameLines::valueOfName(text);
            // The line stays one key=value line of its section.
            QVERIFY2(!value.contains(u'\n') && !value.startsWith(u' '), qPrintable(text));
            // The read-back is compared with cleaned(text), not text, because cleaning trims
            // blanks at the ends: ' a' reads back as 'a'.
            QCOMPARE(NameLines::nameOfValue(value), NameLines::cleaned(text));
        }
    }
}

void TestNameLines::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("written");

    const QString forty = QString(40, u'x');
    QTest::newRow("plain") << "Door closed"
                           << "Door closed"
                           << "Door closed";
    QTest::newRow("comma, quotes, #, ;, /") << "Pump, main; Valve \"A\" #2/3"
                                            << "Pump, main; Valve \"A\" #2/3"
                                            << "Pump, main; Valve \"A\" #2/3";
    // Only a leading quote makes the writer wrap the value in quotes and escape the quotes inside.
    QTest::newRow("starts with a quote") << "\"Quoted\" pump"
                                         << "\"Quoted\" pump"
                                         << "\"\\\"Quoted\\\" pump\"";
    QTest::newRow("wholly quoted") << "\"A\""
                                   << "\"A\""
                                   << "\"\\\"A\\\"\"";
    // A backslash before a quote is doubled; the lone and trailing backslashes of the next rows
    // are written as they are.
    QTest::newRow("backslash before a quote") << "a\\\"b"
                                              << "a\\\"b"
                                              << "a\\\\\"b";
    QTest::newRow("lone backslash") << "Light\\Hall"
                                    << "Light\\Hall"
                                    << "Light\\Hall";
    QTest::newRow("trailing backslash") << "C:\\"
                                        << "C:\\"
                                        << "C:\\";
    // Tab, newline and U+2028 count as blanks: the inner run becomes one space, and the ends are
    // trimmed.
    QTest::newRow("blanks and controls") << "  Door\t\nclosed\u2028 "
                                         << "Door closed"
                                         << "Door closed";
    // Names keep at most 40 characters, so the y, the 41st, is cut.
    QTest::newRow("41 characters") << forty + "y" << forty << forty;
    // Cutting at 40 leaves 39 x and a blank, and the blank is then trimmed.
    QTest::newRow("cut before blanks")
        << QString(39, u'x') + "  y" << QString(39, u'x') << QString(39, u'x');
    // Each emoji is two UTF-16 units but counts as one character, so 39 x and one emoji make the
    // 40 kept.
    QTest::newRow("characters outside the BMP count once")
        << QString(39, u'x') + "\U0001F6AA\U0001F6AA" << QString(39, u'x') + "\U0001F6AA"
        << QString(39, u'x') + "\U0001F6AA";
    QTest::newRow("UTF-8") << "Température, été"
                           << "Température, été"
                           << "Température, été";
    // A leading = is kept and written as it is.
    QTest::newRow("equals first") << "=cmd|' /C calc'!A0"
                                  << "=cmd|' /C calc'!A0"
                                  << "=cmd|' /C calc'!A0";
    QTest::newRow("only blanks") << " \t "
                                 << ""
                                 << "";
}

void TestNameLines::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, kept);
    QFETCH(QString, written);
    QCOMPARE(NameLines::cleaned(name), kept);
    QCOMPARE(NameLines::valueOfName(name), written);
    // The reader gets the row's expected text rather than valueOfName's output, so it is checked
    // on its own.
    QCOMPARE(NameLines::nameOfValue(written), kept);
    // Blanks an editor leaves around the value change nothing.
    QCOMPARE(NameLines::nameOfValue(" \t" + written + " \r"), kept);
}

QTEST_GUILESS_MAIN(TestNameLines)
#include "tst_name_lines.moc"
