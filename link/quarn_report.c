/* The one-line messages of libquarn.so on standard error. */
#include "quarn_report.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void quarn_report(const char *format, ...)
{
    char line[512] = "quarn: ";
    size_t prefix = strlen(line);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line + prefix, sizeof line - prefix - 1, format, arguments);
    va_end(arguments);
    strcat(line, "\n");
    fputs(line, stderr);
    fflush(stderr);
}

const char *quarn_printable(const char *text, char *buffer, size_t size)
{
    static const char kCut[] = "...";
    size_t used = 0;
    for (; *text != '\0'; ++text) {
        unsigned char c = (unsigned char)*text;
        char piece[5];
        if (c == '"' || c == '\\')
            snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20 || c > 0x7e)
            snprintf(piece, sizeof piece, "\\x%02x", c);
        else
            snprintf(piece, sizeof piece, "%c", c);
        size_t length = strlen(piece);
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
