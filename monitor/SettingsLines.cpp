/*
 * Splits kv17.conf's bytes into spans and reads each span's text as a SettingsLine that carries
 * the section opened by the headers before it. changedSettings uses the same spans and lines to
 * rebuild the content. It first finds the key's lines and the last header of the change's section.
 * It then takes one of four paths: drop every key line, rewrite the last key line's value, insert
 * a line after the section's last key, or append a new section. Each path copies every other span
 * byte for byte, after the byte order mark.
 */
#include "SettingsLines.h"

#include <algorithm>

namespace kv17 {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Where one line is in the content: [begin, end) is its text, [end, next)
// its line end ("\n", "\r\n", or nothing for a last line without one).
struct Span
{
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

std::vector<Span> spansOf(const QByteArray &content)
{
    std::vector<Span> spans;
    // The first span starts after the byte order mark, so the first line's text never begins with
    // it; changedSettings copies those three bytes as a prefix.
    qsizetype at = content.startsWith(kByteOrderMark) ? 3 : 0;
    while (at < content.size()) {
        const qsizetype newline = content.indexOf('\n', at);
        Span span;
        span.begin = at;
        span.next = newline < 0 ? content.size() : newline + 1;
        span.end = newline < 0 ? content.size() : newline;
        // A '\r' before '\n' counts as part of the line end. A last line without '\n' also loses a
        // trailing '\r'. The end > begin check keeps an empty "\n" line from looking before it.
        if (span.end > span.begin && content[span.end - 1] == '\r')
            --span.end;
        spans.push_back(span);
        at = span.next;
    }
    return spans;
}

// Reads one line in the section that the lines before it opened.
SettingsLine classify(QStringView text, const QString &section)
{
    SettingsLine line;
    line.section = section;
    const QStringView content = text.trimmed();
    if (content.isEmpty()) {
        line.kind = SettingsLine::Kind::Blank;
    } else if (content.front() == u'#' || content.front() == u';') {
        line.kind = SettingsLine::Kind::Comment;
    } else if (content.front() == u'[') {
        // A header without ']' is Other, and text after ']' is ignored: "[ Names ] x" opens
        // "Names".
        const qsizetype close = content.indexOf(u']');
        if (close < 0) {
            line.kind = SettingsLine::Kind::Other;
        } else {
            line.kind = SettingsLine::Kind::Section;
            line.section = content.sliced(1, close - 1).trimmed().toString();
        }
    } else if (const qsizetype equals = text.indexOf(u'='); equals >= 0) {
        line.kind = SettingsLine::Kind::Key;
        line.key = text.first(equals).trimmed().toString();
        line.value = text.sliced(equals + 1).toString();
    } else {
        line.kind = SettingsLine::Kind::Other;
    }
    return line;
}

std::vector<SettingsLine> classifyAll(const QByteArray &content, const std::vector<Span> &spans)
{
    std::vector<SettingsLine> lines;
    lines.reserve(spans.size());
    QString section;
    for (const Span &span : spans) {
        lines.push_back(classify(
            QString::fromUtf8(content.constData() + span.begin, span.end - span.begin), section));
        // A header passes on the section it opens; every other line passes on the one it stood in.
        section = lines.back().section;
    }
    return lines;
}

QByteArray lineEndOf(const std::vector<Span> &spans)
{
    // Only the first line decides. A two-byte line end means "\r\n"; empty content or a first line
    // without a line end gives "\n".
    if (!spans.empty() && spans.front().next - spans.front().end == 2)
        return "\r\n";
    return "\n";
}

QByteArray keyLine(const SettingsChange &change)
{
    return (change.key + u'=' + *change.value).toUtf8();
}

} // namespace

std::vector<SettingsLine> readSettingsLines(const QByteArray &content)
{
    return classifyAll(content, spansOf(content));
}

QByteArray changedSettings(const QByteArray &content, const SettingsChange &change)
{
    const std::vector<Span> spans = spansOf(content);
    const std::vector<SettingsLine> lines = classifyAll(content, spans);
    const QByteArray lineEnd = lineEndOf(spans);

    std::vector<size_t> keys;         // the key's lines
    // Repeated headers of one section leave the last. Lines before any header have an empty
    // section, so they match only an empty change.section.
    std::optional<size_t> lastHeader; // the section's last header
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].section != change.section)
            continue;
        if (lines[i].kind == SettingsLine::Kind::Section)
            lastHeader = i;
        else if (lines[i].kind == SettingsLine::Kind::Key && change.isKey(lines[i].key))
            keys.push_back(i);
    }

    // start is the length of the byte order mark, or 0; content with no lines is copied whole.
    const qsizetype start = spans.empty() ? content.size() : spans.front().begin;
    QByteArray result = content.left(start);
    result.reserve(content.size() + change.key.size() + 64);
    auto copy = [&](size_t i) {
        result += content.sliced(spans[i].begin, spans[i].next - spans[i].begin);
    };
    auto endLastLine = [&] {
        // Adds a line end only when a copied last line lacked one, so a new line is not glued onto
        // it.
        if (result.size() > start && !result.endsWith('\n'))
            result += lineEnd;
    };

    // Removal drops every key line of the section with its line end; with none, the content comes
    // back unchanged.
    if (!change.value) {
        for (size_t i = 0; i < spans.size(); ++i)
            if (std::find(keys.begin(), keys.end(), i) == keys.end())
                copy(i);
        return result;
    }

    // Only the last key line changes; earlier duplicates stay as they are.
    if (!keys.empty()) {
        const Span &span = spans[keys.back()];
        for (size_t i = 0; i < spans.size(); ++i) {
            if (i != keys.back()) {
                copy(i);
                continue;
            }
            // The key as written and the blanks after '=' stay.
            qsizetype valueStart = content.indexOf('=', span.begin) + 1;
            if (!change.value->isEmpty())
                while (valueStart < span.end &&
                       (content[valueStart] == ' ' || content[valueStart] == '\t'))
                    ++valueStart;
            result += content.sliced(span.begin, valueStart - span.begin);
            result += change.value->toUtf8();
            // The old line end, or nothing for a last line without one.
            result += content.sliced(span.end, span.next - span.end);
        }
        return result;
    }

    if (lastHeader) {
        // After the section's last key, so that comments and blank lines
        // before the next section stay with it.
        size_t after = *lastHeader;
        // Scans up to the next header; with no key there, the new line goes straight under the
        // header. For "[N]\n1=a\n# c\n\n[M]" it lands after "1=a".
        for (size_t i = after + 1; i < lines.size() && lines[i].kind != SettingsLine::Kind::Section;
             ++i)
            if (lines[i].kind == SettingsLine::Kind::Key)
                after = i;
        for (size_t i = 0; i < spans.size(); ++i) {
            copy(i);
            if (i == after) {
                endLastLine();
                result += keyLine(change) + lineEnd;
            }
        }
        return result;
    }

    for (size_t i = 0; i < spans.size(); ++i)
        copy(i);
    endLastLine();
    // A blank line is added to separate the new section unless the file already ends with one;
    // empty content gets just "[S]" and the key line.
    if (!lines.empty() && lines.back().kind != SettingsLine::Kind::Blank)
        result += lineEnd;
    result += '[' + change.section.toUtf8() + ']' + lineEnd + keyLine(change) + lineEnd;
    return result;
}

} // namespace kv17
