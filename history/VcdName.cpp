/*
 * Turns a UTF-8 name into ASCII letters, digits and '_'. The name is decomposed, and each code
 * point is kept when it is plain, spelled out from the table, or dropped when it is a combining
 * mark. Anything else becomes one '_' between kept text. For example, " Ventil 2 (öl) " gives
 * "Ventil_2_ol".
 */
#include "VcdName.h"

#include <QList>
#include <QString>

namespace kv17 {

namespace {

// The Latin letters that Unicode gives no decomposition to a plain letter.
struct Spelling
{
    char32_t letter;
    const char *ascii;
};
constexpr Spelling kSpelledOut[] = {
    {U'ß', "ss"}, {U'ẞ', "SS"}, {U'Æ', "AE"}, {U'æ', "ae"}, {U'Œ', "OE"}, {U'œ', "oe"}, {U'Ø', "O"},
    {U'ø', "o"},  {U'Ł', "L"},  {U'ł', "l"},  {U'Đ', "D"},  {U'đ', "d"},  {U'Ð', "D"},  {U'ð', "d"},
    {U'Þ', "Th"}, {U'þ', "th"}, {U'Ħ', "H"},  {U'ħ', "h"},  {U'ı', "i"},  {U'Ŧ', "T"},  {U'ŧ', "t"},
};

bool plain(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Linear search of the table; nullptr when the letter is not in it.
const char *spelling(char32_t c)
{
    for (const Spelling &entry : kSpelledOut)
        if (entry.letter == c)
            return entry.ascii;
    return nullptr;
}

} // namespace

std::string vcdSafeName(const std::string &name)
{
    // Decomposed, an accented letter is its plain letter and its marks.
    const QString decomposed =
        QString::fromStdString(name).normalized(QString::NormalizationForm_KD);
    std::string safe;
    // Each code point is one unit here, so a letter beyond the 16-bit range is one '_', not two.
    for (const char32_t c : decomposed.toUcs4()) {
        if (plain(c)) {
            safe += static_cast<char>(c);
        } else if (const char *ascii = spelling(c)) {
            safe += ascii;
        } else if (QChar::isMark(c)) {
            continue;
        } else if (!safe.empty() && safe.back() != '_') {
            safe += '_';
        }
    }
    while (!safe.empty() && safe.back() == '_')
        safe.pop_back();
    return safe;
}

} // namespace kv17
