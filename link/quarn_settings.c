/* Parser of the settings text of a QUARN port. */
#include "quarn_settings.h"

#include <stddef.h>
#include <string.h>

/* On Windows the line takes the rate itself; POSIX terminals take a constant. */
#ifdef _WIN32
#define RATE(baud)                                                                                 \
    {                                                                                              \
        baud                                                                                       \
    }
#else
/* B##baud pastes the termios constant, e.g. RATE(9600) gives {9600, B9600}. */
#define RATE(baud)                                                                                 \
    {                                                                                              \
        baud, B##baud                                                                              \
    }
#endif

/* Only these rates are accepted: a well-formed text with any other baud is refused. */
static const struct
{
    unsigned long baud;
#ifndef _WIN32
    speed_t speed;
#endif
} kRates[] = {
    RATE(110),    RATE(150),    RATE(300),    RATE(600),    RATE(1200),  RATE(1800),
    RATE(2400),   RATE(4800),   RATE(9600),   RATE(19200),  RATE(38400), RATE(57600),
    RATE(115200), RATE(230400), RATE(460800), RATE(921600),
};

/*
 * Reads a decimal number that starts with 1 to 9 and has at most max_digits
 * digits, so that it cannot overflow. Returns the position after it, or NULL.
 */
static const char *parse_number(const char *p, unsigned max_digits, unsigned long *value)
{
    /* A first digit of 1 to 9 refuses signs, leading zeros and empty numbers alike. */
    if (*p < '1' || *p > '9')
        return NULL;
    unsigned long number = 0;
    unsigned digits = 0;
    while (*p >= '0' && *p <= '9') {
        /* At most 3 digits for the port (999, checked against QUARN_PORT_MAX later) and 7 for the
           baud (9999999) keep the value well within unsigned long. */
        if (++digits > max_digits)
            return NULL;
        number = number * 10 + (unsigned long)(*p - '0');
        ++p;
    }
    *value = number;
    return p;
}

/* Reads one of the characters in choices (never the terminating zero). */
static const char *parse_choice(const char *p, const char *choices, char *value)
{
    /* The NUL test is needed because strchr also finds the terminating zero of choices. */
    if (*p == '\0' || strchr(choices, *p) == NULL)
        return NULL;
    *value = *p;
    return p + 1;
}

static const char *parse_separator(const char *p, char separator)
{
    return *p == separator ? p + 1 : NULL;
}

int quarn_parse_settings(const char *text, struct quarn_settings *out)
{
    if (text == NULL || out == NULL)
        return 0;
    /* strnlen stops after 33 characters, so an overlong text is refused without being scanned to
       its end. */
    if (strnlen(text, QUARN_SETTINGS_MAX_LENGTH + 1) > QUARN_SETTINGS_MAX_LENGTH)
        return 0;
    if (strncmp(text, "COM", 3) != 0)
        return 0;

    unsigned long port = 0;
    unsigned long baud = 0;
    char parity = 0;
    char data_bits = 0;
    char stop_bits = 0;
    const char *p = text + 3;
    /* Each step returns NULL on failure and the chain stops there; "COM1:9600,N,8,1" gives port 1,
       baud 9600, parity 'N', data '8', stop '1', and any trailing text is refused. */
    if ((p = parse_number(p, 3, &port)) == NULL || (p = parse_separator(p, ':')) == NULL ||
        (p = parse_number(p, 7, &baud)) == NULL || (p = parse_separator(p, ',')) == NULL ||
        (p = parse_choice(p, "NEO", &parity)) == NULL || (p = parse_separator(p, ',')) == NULL ||
        (p = parse_choice(p, "5678", &data_bits)) == NULL ||
        (p = parse_separator(p, ',')) == NULL || (p = parse_choice(p, "12", &stop_bits)) == NULL ||
        *p != '\0')
        return 0;
    /* Port 0 never gets here, since parse_number refuses a leading zero. */
    if (port > QUARN_PORT_MAX)
        return 0;

    /* *out is written only when the rate is found, so a refused text leaves it untouched. */
    for (size_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i) {
        if (kRates[i].baud == baud) {
            out->port = (unsigned)port;
            out->baud = baud;
#ifndef _WIN32
            out->speed = kRates[i].speed;
#endif
            out->parity = parity;
            out->data_bits = (unsigned)(data_bits - '0');
            out->stop_bits = (unsigned)(stop_bits - '0');
            return 1;
        }
    }
    return 0;
}

unsigned quarn_bits_per_character(const struct quarn_settings *settings)
{
    /* For 9600,N,8,1 this is 1 + 8 + 0 + 1 = 10 bits; for E,7,2 it is 1 + 7 + 1 + 2 = 11. */
    return 1 + settings->data_bits + (settings->parity == 'N' ? 0 : 1) + settings->stop_bits;
}
