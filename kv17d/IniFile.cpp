/*
 * Splits configuration text into sections and key = value entries, each with its 1-based line, and
 * stops at the first malformed line with its number and a message. A leading UTF-8 byte order mark
 * is dropped, and blank lines and comment lines (# or ;) are skipped. A header sets the section
 * for every following entry until the next header. Values are unquoted and cut at comments, unless
 * asItStands keeps a section's values raw. parseInteger reads a whole decimal text within an
 * inclusive range.
 */
#include "IniFile.h"

#include <charconv>
#include <sstream>
#include <string_view>

namespace kv17d {

namespace {

std::string trimmed(const std::string &text)
{
    // CR is trimmed too, so files with CRLF line ends read like LF ones.
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The value after the '=': a quoted value ends at its closing quote, an
// unquoted one where a comment starts (# or ; at its start or after a
// blank).
bool parseValue(const std::string &raw, std::string &value, std::string &problem)
{
    const std::string text = trimmed(raw);
    if (!text.empty() && text.front() == '"') {
        // There are no escapes. The first quote after the opening one closes the value, so "a # b"
        // ; note gives a # b, and a quoted value cannot contain a quote.
        const auto close = text.find('"', 1);
        if (close == std::string::npos) {
            problem = "a quoted value has no closing quote";
            return false;
        }
        const std::string rest = trimmed(text.substr(close + 1));
        if (!rest.empty() && rest.front() != '#' && rest.front() != ';') {
            problem = "text after a quoted value";
            return false;
        }
        value = text.substr(1, close - 1);
        return true;
    }
    std::string::size_type comment = std::string::npos;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        // A comment sign counts only at the start or after a blank: x#y stays whole, while x #y
        // gives x.
        if ((text[i] == '#' || text[i] == ';') && (i == 0 || isBlank(text[i - 1]))) {
            comment = i;
            break;
        }
    }
    value = trimmed(text.substr(0, comment));
    return true;
}

} // namespace

std::optional<IniFile> parseIni(const std::string &text, IniError &error,
                                const std::function<bool(const std::string &section)> &asItStands)
{
    IniFile file;
    std::istringstream lines(text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size())
                                                              : text);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.find('\0') != std::string::npos) {
            error = {number, "a NUL byte in the line"};
            return std::nullopt;
        }
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#' || content.front() == ';')
            continue;
        if (content.front() == '[') {
            const auto close = content.find(']');
            const std::string rest =
                close == std::string::npos ? std::string() : trimmed(content.substr(close + 1));
            // close == 1 is "[]". Any text after ']' other than a comment is refused.
            if (close == std::string::npos || close == 1 ||
                (!rest.empty() && rest.front() != '#' && rest.front() != ';')) {
                error = {number, "malformed section header \"" + content + "\""};
                return std::nullopt;
            }
            section = trimmed(content.substr(1, close - 1));
            file.sections.emplace_back(section, number);
            continue;
        }
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            error = {number, "expected \"key = value\", found \"" + content + "\""};
            return std::nullopt;
        }
        IniEntry entry;
        entry.section = section;
        entry.key = trimmed(content.substr(0, equals));
        entry.line = number;
        if (entry.key.empty()) {
            error = {number, "a value without a key"};
            return std::nullopt;
        }
        if (section.empty()) {
            error = {number, "key \"" + entry.key + "\" outside any [section]"};
            return std::nullopt;
        }
        std::string problem;
        if (asItStands && asItStands(section)) {
            // content is trimmed, so trailing blanks are gone, but blanks right after '=' stay in
            // the raw value.
            entry.value = content.substr(equals + 1);
        } else if (!parseValue(content.substr(equals + 1), entry.value, problem)) {
            error = {number, problem};
            return std::nullopt;
        }
        file.entries.push_back(std::move(entry));
    }
    return file;
}

bool parseInteger(const std::string &text, int low, int high, int &value)
{
    int parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars takes no leading blank or '+', and the end check refuses trailing text, so " 80",
    // "+80" and "80x" all fail. On failure, value keeps what it held.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}

} // namespace kv17d
