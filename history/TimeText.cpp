/*
 * Formats wall times, given in milliseconds since 1970, as text appended to a std::string. A civil
 * date and a time of day are worked out with integer arithmetic and written digit by digit. UTC
 * text uses a 'T' separator and a trailing 'Z'; local text uses a space. LocalTimeText shifts each
 * instant by the zone offset before formatting. It keeps the last offset span it fetched, so calls
 * that fall inside that span skip the lookup.
 */
#include "TimeText.h"

#include "LocalZone.h"

namespace kv17 {

namespace {

using LocalZone::floorDiv;
using LocalZone::kMsPerDay;
using LocalZone::kMsPerHour;

// Writes value in decimal, most significant digit first, padded on the left with zeros to width.
// For example, 7 at width 3 gives "007"; 12345 at width 4 is written in full, because padding only
// adds digits and never cuts them.
void appendDigits(std::string &out, int64_t value, int width)
{
    char digits[20];
    int count = 0;
    if (value < 0)
        value = 0;
    // A do-while loop, so zero still yields one digit "0". Digits are collected least significant
    // first, which is why the loop below writes them in reverse.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    for (int pad = count; pad < width; ++pad)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

// Howard Hinnant's days-to-civil-date conversion: exact for the proleptic
// Gregorian calendar, without the C library's locks.
void appendDateTime(std::string &out, int64_t ms, char separator)
{
    const int64_t days = floorDiv(ms, kMsPerDay);
    // inDay is what remains of ms after the whole days, so the time-of-day fields below come only
    // from it.
    const int64_t inDay = ms - days * kMsPerDay;
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // Months are counted from March (index 0 is March, 10 and 11 are January and February), so
    // those two months belong to the following civil year.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    appendDigits(out, year, 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += separator;
    appendDigits(out, inDay / kMsPerHour, 2);
    out += ':';
    appendDigits(out, inDay / 60'000 % 60, 2);
    out += ':';
    appendDigits(out, inDay / 1000 % 60, 2);
    out += '.';
    appendDigits(out, inDay % 1000, 3);
}

} // namespace

void appendUtcText(std::string &out, int64_t wallMs)
{
    appendDateTime(out, wallMs, 'T');
    out += 'Z';
}

std::string utcText(int64_t wallMs)
{
    std::string out;
    appendUtcText(out, wallMs);
    return out;
}

int64_t LocalTimeText::offsetMs(int64_t wallMs)
{
    // The cached span is [m_from, m_until). Both start at 0, so the span is empty and the first
    // call always fetches.
    if (wallMs < m_from || wallMs >= m_until) {
        const LocalZone::OffsetSpan span = LocalZone::offsetSpan(wallMs);
        m_from = span.fromMs;
        m_until = span.untilMs;
        m_offsetMs = span.offsetMs;
    }
    return m_offsetMs;
}

void LocalTimeText::append(std::string &out, int64_t wallMs)
{
    // The offset is added before formatting, so the date and time fields show the local wall
    // clock.
    appendDateTime(out, wallMs + offsetMs(wallMs), ' ');
}

std::string LocalTimeText::text(int64_t wallMs)
{
    std::string out;
    append(out, wallMs);
    return out;
}

} // namespace kv17
