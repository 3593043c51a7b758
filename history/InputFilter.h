// InputFilter: reads the text of the history window's "Show inputs" field,
// "all" (or nothing) or numbers and ranges such as "1-8, 12", into a set of
// inputs, or says what in it cannot be read. Used by the history window.
#pragma once

#include <QString>

#include <cstdint>

namespace kv17 {

struct InputFilter
{
    uint32_t inputs = 0; // bit n for input n; valid when error is empty
    QString error;       // why the text cannot be read, for the user

    bool valid() const { return error.isEmpty(); }
    static InputFilter parse(const QString &text);
};

} // namespace kv17
