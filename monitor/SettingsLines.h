// SettingsLines: kv17.conf read as its lines, each kept byte for byte with its
// line end, and the change of one key's line in that text. kv17 reads its
// names through this (InputNames, with NameLines for the values) and writes
// every setting through it (SettingsFile), so that a change rewrites one line
// and keeps the rest of the file: other names with their quotes, comments,
// other sections, the line ends. QSettings would write the whole file anew in
// its own syntax.
//
// A line is a section header "[name]", a comment (its first non-blank
// character is # or ;), blank, or key=value (split at the first '='); any
// other line is kept and means nothing. A byte order mark before the first
// line is kept and skipped.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kv17 {

struct SettingsLine
{
    enum class Kind { Blank, Comment, Section, Key, Other };
    Kind kind = Kind::Blank;
    QString section; // the section it stands in; for a header, the one it opens
    QString key;     // the text before the first '=', blanks around it dropped
    QString value;   // the text after the first '=', as it stands (no line end)
};

std::vector<SettingsLine> readSettingsLines(const QByteArray &content);

// A change of one key in one section.
struct SettingsChange
{
    QString section;
    // Whether a key's text is the key meant ("7" for input 7).
    std::function<bool(const QString &key)> isKey;
    // The key as a new line writes it.
    QString key;
    // The text after '='; nothing removes every line of the key.
    std::optional<QString> value;
};

// The content with the change made. The key's last line in the section (the
// one a reader takes) gets the new value: what stands before it on the line
// (the key as written, the blanks around '=') and its line end stay. Without
// such a line, one is added after the section's last key, or a new section
// at the end of the file; new lines take the file's line end (its first
// line's). Every other byte stays.
QByteArray changedSettings(const QByteArray &content, const SettingsChange &change);

} // namespace kv17
