// NameLines: the one reading and writing of the lines that name the inputs,
// "7=Pump, main" in a [names.COM1] section. kv17 (InputNames, over kv17.conf)
// and kv17d (DaemonConfig, over kv17d.conf) both read names here, so that the
// same line gives the same name in both programs, and kv17's rename dialog
// writes them here, so that what it writes reads back as it was typed.
//
// A line N=text names input N (1 to 30). The name is the text after the first
// '=', blanks around it dropped, taken as it stands: commas, quotes, '#', ';',
// '/' and '=' are part of it. Two forms that kv17 itself wrote before are read
// too: a name wholly inside double quotes loses them ("Guard #2 open"), and
// \" and \\ stand for " and \ (a backslash before anything else is itself).
// Control characters become blanks, runs of blanks one blank, and a name is
// cut to kMaxLength characters. An empty name is no name.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kv17::NameLines {

inline constexpr int kInputCount = 30;
inline constexpr int kPortCount = 4;
// A name labels a lane, a table cell, a tooltip and a Home Assistant entity.
inline constexpr int kMaxLength = 40;

// The input (0 to 29) a key names: "1" to "30"; nothing for any other key.
std::optional<int> inputOfKey(QStringView key);

// The name that the text after '=' gives.
QString nameOfValue(QStringView value);

// The text to write after '=' for a name: nameOfValue() of it gives back
// cleaned(name). The name itself, but for a name that starts with a double
// quote (written in quotes) or holds \" or \\ (the backslash doubled).
QString valueOfName(QStringView name);

// What a name keeps of a text: control characters as blanks, blanks at the
// ends dropped and runs of them made one, at most kMaxLength characters
// (Unicode code points).
QString cleaned(QStringView text);

// "names.COM1" for port 0; the port (0 to 3) of such a section, or nothing.
QString sectionOfPort(int port);
std::optional<int> portOfSection(QStringView section);

} // namespace kv17::NameLines
