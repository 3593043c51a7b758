/*
 * quarn-open-probe: opens a QUARN port in a process of its own, so that the
 * tests can try a port as another user, or hold it while a second program
 * tries. Prints the result of OPENCOM on standard output; with --hold, keeps
 * the port until standard input closes, then prints the result of CLOSECOM.
 */
#include "quarn.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int hold = argc == 3 && strcmp(argv[2], "--hold") == 0;
    if (argc != 2 && !hold) {
        fprintf(stderr, "usage: %s SETTINGS [--hold]\n", argv[0]);
        return 2;
    }
    int opened = OPENCOM(argv[1]);
    printf("%d\n", opened);
    fflush(stdout);
    if (hold && opened) {
        char ignored;
        while (read(STDIN_FILENO, &ignored, 1) > 0) {
        }
        printf("%d\n", CLOSECOM());
    }
    return opened ? 0 : 1;
}
