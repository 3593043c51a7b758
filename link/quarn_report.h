/*
 * The messages of libquarn.so: the reason of the last failure, which
 * LASTERROR hands out, and the lines on standard error. The library prints
 * only when a port does not open (the reason, as one line) and when a port
 * mapping file has a malformed line; every line starts with "quarn: ".
 */
#ifndef QUARN_REPORT_H
#define QUARN_REPORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records the formatted text as the last failure and prints it as one line. */
void quarn_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Records the formatted text as the last failure without printing it. */
void quarn_record(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Prints the formatted text as one line and leaves the last failure as it is. */
void quarn_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The last failure recorded, or an empty text after quarn_clear_failure. */
const char *quarn_last_failure(void);
void quarn_clear_failure(void);

/*
 * Copies text into buffer with quotes, backslashes and unprintable bytes
 * escaped and overlong text cut short, so that a message stays one readable
 * line whatever it quotes. Returns buffer.
 */
const char *quarn_printable(const char *text, char *buffer, size_t size);

struct quarn_mapping;

/*
 * Where COM<port>'s device is set, for the hint of a failed open: "check
 * QUARN_COM1" for the environment, "check COM1 in <file>" for a mapping file,
 * and where a mapping belongs when nothing maps the port (on Windows after
 * "the Device Manager lists the ports; or ").
 */
void quarn_where_to_look(const struct quarn_mapping *mapping, unsigned port, char *where,
                         size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_REPORT_H */
