/*
 * quarn-open-probe: opens a QUARN port in a process of its own, so that the
 * tests can try a port as another user, hold it while a second program tries,
 * or leave it to the end of the process. Prints the result of OPENCOM on
 * standard output and, when that is 0, LASTERROR on the next line. With
 * --hold, keeps the port until standard input closes, then prints the result
 * of CLOSECOM; with --exit, keeps it as long and then returns from main
 * without closing it.
 */
#include "quarn.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int hold = argc == 3 && strcmp(argv[2], "--hold") == 0;
    int leave = argc == 3 && strcmp(argv[2], "--exit") == 0;
    if (argc != 2 && !hold && !leave) {
        fprintf(stderr, "usage: %s SETTINGS [--hold | --exit]\n", argv[0]);
        return 2;
    }
    int opened = OPENCOM(argv[1]);
    printf("%d\n", opened);
    if (!opened)
        printf("%s\n", LASTERROR());
    fflush(stdout);
    if ((hold || leave) && opened) {
        char ignored;
        while (read(STDIN_FILENO, &ignored, 1) > 0) {
        }
        if (hold)
            printf("%d\n", CLOSECOM());
    }
    return opened ? 0 : 1;
}
