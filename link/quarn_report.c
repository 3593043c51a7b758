/* The messages of libquarn.so: the last failure and the lines on standard error. */
#include "quarn_report.h"

#include "quarn_mapping.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Bounds both the stored failure and a warning; vsnprintf cuts longer messages. */
enum { MESSAGE_SIZE = 1024 };

/* On Windows a backslash separates the parts of every path: it is shown as it is. */
#ifdef _WIN32
static const int kEscapeBackslash = 0;
#else
/* Outside Windows a literal backslash is doubled, so it cannot be read as the start of a \x
   escape. */
static const int kEscapeBackslash = 1;
#endif

/* Where a Windows user finds the name of a port's device. */
#ifdef _WIN32
static const char kListing[] = "the Device Manager lists the ports; or ";
#else
static const char kListing[] = "";
#endif

/* One buffer for the whole library: each quarn_record or quarn_report overwrites the last text. */
static char last_failure[MESSAGE_SIZE];

/* Prints "quarn: " and text as one line, in one write. */
static void print_line(const char *text)
{
    /* The 16 extra bytes hold "quarn: " and the newline, so a full-length message is not cut. */
    char line[MESSAGE_SIZE + 16];
    snprintf(line, sizeof line, "quarn: %s\n", text);
    fputs(line, stderr);
    fflush(stderr);
}

static void record(const char *format, va_list arguments)
{
    vsnprintf(last_failure, sizeof last_failure, format, arguments);
}

void quarn_record(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    record(format, arguments);
    va_end(arguments);
}

void quarn_report(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    record(format, arguments);
    va_end(arguments);
    /* The line is printed from last_failure after it is recorded, so the printed text and
       LASTERROR's text match. */
    print_line(last_failure);
}

void quarn_warn(const char *format, ...)
{
    char text[MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    print_line(text);
}

const char *quarn_last_failure(void)
{
    return last_failure;
}

void quarn_clear_failure(void)
{
    last_failure[0] = '\0';
}

/* Each byte becomes one to four characters; size must be at least 4, since room for "..." and its
   NUL is always kept. */
const char *quarn_printable(const char *text, char *buffer, size_t size)
{
    static const char kCut[] = "...";
    size_t used = 0;
    for (; *text != '\0'; ++text) {
        unsigned char c = (unsigned char)*text;
        char piece[5];
        if (c == '"' || (c == '\\' && kEscapeBackslash))
            snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20 || c > 0x7e)
            snprintf(piece, sizeof piece, "\\x%02x", c);
        else
            snprintf(piece, sizeof piece, "%c", c);
        size_t length = strlen(piece);
        /* With size 8 and "abcdefgh", "abcd" fits (4 + 1 + 4 = 9 > 8 only at 'e'), giving
           "abcd..." and its NUL in exactly 8 bytes. */
        if (used + length + sizeof kCut > size) {
            memcpy(buffer + used, kCut, sizeof kCut);
            return buffer;
        }
        memcpy(buffer + used, piece, length);
        used += length;
    }
    buffer[used] = '\0';
    return buffer;
}

void quarn_where_to_look(const struct quarn_mapping *mapping, unsigned port, char *where,
                         size_t size)
{
    char file[160];
    /* An empty file name gives an empty text, which picks the hint that names the variable. */
    quarn_printable(mapping->file, file, sizeof file);
    if (mapping->source == QUARN_SOURCE_ENVIRONMENT)
        snprintf(where, size, "check %s", mapping->variable);
    else if (mapping->source != QUARN_SOURCE_DEFAULT)
        snprintf(where, size, "check COM%u in %s", port, file);
    else if (file[0] != '\0')
        snprintf(where, size, "%smap COM%u to the port's device in %s", kListing, port, file);
    else
        snprintf(where, size, "%sset %s to the port's device", kListing, mapping->variable);
}
