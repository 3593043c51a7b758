/*
 * The one-line messages of libquarn.so on standard error. The library prints
 * only when a port does not open; every line starts with "quarn: ".
 */
#ifndef QUARN_REPORT_H
#define QUARN_REPORT_H

#include <stddef.h>

/* Prints "quarn: " and the formatted text as one line, in one write. */
void quarn_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

/*
 * Copies text into buffer with quotes, backslashes and unprintable bytes
 * escaped and overlong text cut short, so that a message stays one readable
 * line whatever it quotes. Returns buffer.
 */
const char *quarn_printable(const char *text, char *buffer, size_t size);

#endif /* QUARN_REPORT_H */
