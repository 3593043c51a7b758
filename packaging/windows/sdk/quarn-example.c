/*
 * quarn-example: reads the 30 inputs of a kv17 input module once through
 * quarn.dll, then prints the module's state reports for a few seconds.
 *
 *   quarn-example [PORT [SECONDS]]     PORT 1 to 255 (COM1 by default),
 *                                      SECONDS of reports (5 by default)
 *
 * The module talks at 9600 baud, 8 data bits, no parity, 1 stop bit:
 *   - query bytes 0x20, 0x21, 0x22 and 0x23 each get one reply byte holding
 *     the states of inputs 1-8, 9-16, 17-24 and 25-30, input (first + k) in
 *     bit k, 1 for on;
 *   - on its own the module sends a report byte when an input changes:
 *     0x40 + n for input n off, 0x80 + n for input n on (n = 1 to 30).
 * A report can cross a query on the line; kv17 itself reads such a group
 * again, this example just shows what came.
 *
 * Exit status: 0 when the port opened and every query got its reply, 1 when
 * the port did not open or the link was lost, 2 when a query got no reply,
 * 3 for a bad command line.
 */
#include "quarn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Reads a whole number from low to high, or returns -1. */
static long parse_number(const char *text, long low, long high)
{
    char *end = NULL;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high)
        return -1;
    return value;
}

/* Whether the link is still there; says why not when it is gone. */
static int link_alive(void)
{
    if (LINKSTATE() == -1) {
        /* LASTERROR names the port and its device. */
        fprintf(stderr, "quarn-example: %s\n", LASTERROR());
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    long port = 1;
    long seconds = 5;
    if (argc > 3 || (argc > 1 && (port = parse_number(argv[1], 1, 255)) < 0) ||
        (argc > 2 && (seconds = parse_number(argv[2], 0, 3600)) < 0)) {
        fprintf(stderr, "usage: quarn-example [PORT [SECONDS]]  (PORT 1 to 255, SECONDS 0 to 3600)\n");
        return 3;
    }

    char settings[32];
    snprintf(settings, sizeof settings, "COM%ld:9600,N,8,1", port);
    if (OPENCOM(settings) != 1) {
        /* quarn has printed its own "quarn: " line to the console; LASTERROR
           gives the same words, e.g. for a program's window, which has none. */
        fprintf(stderr, "quarn-example: %s\n", LASTERROR());
        return 1;
    }
    printf("COM%ld open (9600,N,8,1)\n", port);

    /* The full read: one query for each group of eight inputs. */
    static const int first_input[4] = {1, 9, 17, 25};
    static const int input_count[4] = {8, 8, 8, 6};
    int status = 0;
    for (int group = 0; group < 4; group++) {
        if (SENDBYTE((int16_t)(0x20 + group)) != 1) {
            link_alive();
            CLOSECOM();
            return 1;
        }
        /* After SENDBYTE, READBYTE waits up to 100 ms for the reply. */
        int reply = READBYTE();
        if (reply < 0) {
            if (!link_alive()) {
                CLOSECOM();
                return 1;
            }
            printf("inputs %2d-%2d: no reply\n", first_input[group],
                   first_input[group] + input_count[group] - 1);
            status = 2;
            continue;
        }
        printf("inputs %2d-%2d (0x%02X):", first_input[group],
               first_input[group] + input_count[group] - 1, (unsigned)reply);
        for (int k = 0; k < input_count[group]; k++)
            printf(" %d=%s", first_input[group] + k, (reply >> k) & 1 ? "on" : "off");
        printf("\n");
    }

    /* The state reports. Each READBYTE that finds nothing waits about 2 ms,
       so this loop does not spin. */
    if (seconds > 0)
        printf("reports for %ld s:\n", seconds);
    fflush(stdout);
    time_t end = time(NULL) + seconds;
    while (seconds > 0 && time(NULL) < end) {
        int byte = READBYTE();
        if (byte < 0) {
            if (!link_alive()) {
                CLOSECOM();
                return 1;
            }
            continue;
        }
        int input = byte & 0x3F;
        if ((byte & 0xC0) == 0x80 && input >= 1 && input <= 30)
            printf("input %d on\n", input);
        else if ((byte & 0xC0) == 0x40 && input >= 1 && input <= 30)
            printf("input %d off\n", input);
        else
            printf("byte 0x%02X (no report)\n", (unsigned)byte);
        fflush(stdout);
    }

    CLOSECOM();
    return status;
}
