// IniFile: the small reader of kv17d's configuration file. It keeps every
// key with the line it stood on, so that whoever checks the values can name
// the file and the line of a mistake. Lines are "[section]", "key = value",
// blank, or comments starting with # or ;. A # or ; that starts a value or
// follows a blank starts a comment too ("port = 1883   ; the usual one",
// "client_id =   # none": an empty value); one inside a word stays
// ("a#b;c"), and a value in double quotes keeps its # and its blanks. A UTF-8
// byte order mark at the start of the file is skipped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv17d {

struct IniEntry
{
    std::string section;
    std::string key;
    std::string value;
    int line = 0;
};

struct IniError
{
    int line = 0;
    std::string message;
};

struct IniFile
{
    std::vector<IniEntry> entries;
    // Each section header, with the line it stood on, in file order.
    std::vector<std::pair<std::string, int>> sections;
};

// Parses the text of a file. The first malformed line ends the parse. In a
// section for which asItStands is true, a value is the text after the '=' as
// it stands, with no quotes or comments taken out: the names, which have a
// reader of their own shared with kv17 (NameLines).
std::optional<IniFile>
parseIni(const std::string &text, IniError &error,
         const std::function<bool(const std::string &section)> &asItStands = {});

// A value that is a whole number from low to high, in decimal digits alone.
bool parseInteger(const std::string &text, int low, int high, int &value);

} // namespace kv17d
