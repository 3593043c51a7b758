/*
 * Reads and writes the text of name lines: keys "1" to "30" as inputs 0 to 29, sections
 * "names.COM1" to "names.COM4" as ports 0 to 3, and values as names. nameOfValue and valueOfName
 * are built to round-trip: both pass through cleaned, and valueOfName escapes exactly what
 * unescaped and isQuoted will remove.
 */
#include "NameLines.h"

namespace kv17::NameLines {

namespace {

bool isEscaped(QChar c)
{
    return c == u'"' || c == u'\\';
}

// Reads \" and \\ as " and \; any other backslash stays.
QString unescaped(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash before a quote or backslash is dropped and the next character kept as it is;
        // for example a\"b reads as a"b.
        if (text[i] == u'\\' && i + 1 < text.size() && isEscaped(text[i + 1]))
            ++i;
        result += text[i];
    }
    return result;
}

// Whether the whole text is one quoted string: its first unescaped quote
// after the opening one is its last character.
bool isQuoted(QStringView text)
{
    if (text.size() < 2 || text.front() != u'"')
        return false;
    // For "a" b", the first unescaped quote after the opening one is at index 2, not at the end,
    // so the text is not quoted and its quotes stay in the name.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && isEscaped(text[i + 1]))
            ++i;
        else if (text[i] == u'"')
            return i == text.size() - 1;
    }
    return false;
}

} // namespace

std::optional<int> inputOfKey(QStringView key)
{
    const QStringView digits = key.trimmed();
    // A leading zero rejects "0" and "05", and more than two characters rejects anything above 99
    // before parsing.
    if (digits.isEmpty() || digits.size() > 2 || digits.front() == u'0')
        return std::nullopt;
    int number = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + (c.unicode() - u'0');
    }
    if (number < 1 || number > kInputCount)
        return std::nullopt;
    return number - 1;
}

QString nameOfValue(QStringView value)
{
    const QStringView text = value.trimmed();
    return cleaned(isQuoted(text) ? unescaped(text.sliced(1, text.size() - 2)) : unescaped(text));
}

QString valueOfName(QStringView name)
{
    const QString text = cleaned(name);
    QString result;
    result.reserve(text.size() + 2);
    // A name starting with a quote is written quoted with every quote and backslash escaped, so
    // that reading strips the outer quotes and no more; for example the name "A" is written as
    // "\"A\"".
    if (text.startsWith(u'"')) {
        result += u'"';
        for (const QChar c : text) {
            if (isEscaped(c))
                result += u'\\';
            result += c;
        }
        result += u'"';
        return result;
    }
    // Otherwise only a backslash that precedes a quote or backslash is doubled; for example a\"b
    // is written a\\"b, which unescaped reads back as a\"b.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && isEscaped(text[i + 1]))
            result += u'\\';
        result += text[i];
    }
    return result;
}

QString cleaned(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        result += (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator)
                      ? QChar(u' ')
                      : c;
    // simplified drops blanks at the ends and makes each run of blanks one space.
    result = result.simplified();
    // Cut by code points, so that a character outside the BMP is never halved.
    qsizetype end = 0;
    // A high surrogate followed by another character counts as one code point taking two units.
    // For example, 40 emoji outside the BMP occupy 80 units and are all kept.
    for (int count = 0; end < result.size() && count < kMaxLength; ++count)
        end += result[end].isHighSurrogate() && end + 1 < result.size() ? 2 : 1;
    // Trimming after the cut drops a blank left at the new end.
    if (end < result.size())
        result = result.left(end).trimmed();
    return result;
}

QString sectionOfPort(int port)
{
    return QStringLiteral("names.COM%1").arg(port + 1);
}

std::optional<int> portOfSection(QStringView section)
{
    // Ten characters is "names.COM" plus one digit.
    if (section.size() != 10 || !section.startsWith(u"names.COM"))
        return std::nullopt;
    const QChar digit = section.back();
    // The digit must be '1' to '4'.
    if (digit < u'1' || digit > QChar(u'0' + kPortCount))
        return std::nullopt;
    return digit.unicode() - u'1';
}

} // namespace kv17::NameLines
