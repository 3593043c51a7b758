/*
 * What the Wine test programs share (quarn_wine_test.c, quarn_fault_test.c):
 * a check that prints "ok: ..." or "FAIL: ..." and counts the failures, and
 * the request to run_wine_test.sh to have the simulator act.
 */
#ifndef WINE_CHECKS_H
#define WINE_CHECKS_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int failures;

static void check(int good, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printf("%s: ", good ? "ok" : "FAIL");
    vprintf(format, arguments);
    printf("\n");
    va_end(arguments);
    if (!good)
        ++failures;
}

/* Asks the script to have the simulator act, and waits until it has. */
static void need(const char *command)
{
    printf("need: %s\n", command);
    char line[64];
    if (fgets(line, sizeof line, stdin) == NULL || strncmp(line, "done", 4) != 0)
        check(0, "the script did \"%s\"", command);
}

#endif /* WINE_CHECKS_H */
