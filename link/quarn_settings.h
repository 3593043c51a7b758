/*
 * The settings of a QUARN port: the parser of the settings text
 * ("COM1:9600,N,8,1") and the terminal attributes that the text stands for.
 *
 * Internal to libquarn.so; built as a static library of its own so that the
 * tests and the fuzz target can call the parser directly.
 */
#ifndef QUARN_SETTINGS_H
#define QUARN_SETTINGS_H

#ifndef _WIN32
#include <termios.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Longer texts are refused before they are looked at. */
    QUARN_SETTINGS_MAX_LENGTH = 32,
    QUARN_PORT_MAX = 255,
};

struct quarn_settings
{
    unsigned port;      /* n of COMn, 1 to QUARN_PORT_MAX */
    unsigned long baud; /* one of the standard rates, 110 to 921600 */
#ifndef _WIN32
    speed_t speed; /* the termios constant of baud */
#endif
    char parity;        /* 'N', 'E' or 'O' */
    unsigned data_bits; /* 5 to 8 */
    unsigned stop_bits; /* 1 or 2 */
};

/*
 * Parses "COM<port>:<baud>,<parity>,<data bits>,<stop bits>", with no blanks,
 * signs or leading zeros. Returns 1 and fills *out when the text is well formed,
 * else returns 0 and leaves *out untouched. A NULL text or out gives 0.
 */
int quarn_parse_settings(const char *text, struct quarn_settings *out);

/* Bits on the line per character: start bit, data bits, parity bit, stop bits. */
unsigned quarn_bits_per_character(const struct quarn_settings *settings);

#ifndef _WIN32
/*
 * Rewrites *attributes into a raw, transparent line with the settings' speed
 * and character frame: receiver on, modem lines ignored, no flow control, and
 * every byte passed unchanged in both directions.
 */
void quarn_make_line_attributes(const struct quarn_settings *settings, struct termios *attributes);

/*
 * Returns 1 when the attributes read back from a device (got) carry everything
 * that quarn_make_line_attributes put into wanted, else 0.
 */
int quarn_line_attributes_took(const struct termios *wanted, const struct termios *got);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUARN_SETTINGS_H */
