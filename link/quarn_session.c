/* Finding the session whose controlling terminal a device is. */
#define _GNU_SOURCE
#include "quarn_session.h"

#include "quarn_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* One process as /proc/<pid>/stat tells it. */
struct process
{
    long pid;
    long session;
    unsigned long terminal_major;
    unsigned long terminal_minor;
    char name[64];
};

/*
 * Reads /proc/<pid>/stat: "pid (name) state ppid pgrp session tty_nr ...".
 * The name may hold blanks and parentheses, so the fields after it are found
 * from its last ")". Returns 1 when read.
 */
static int read_process(int proc, const char *pid, struct process *process)
{
    char path[NAME_MAX + 8];
    snprintf(path, sizeof path, "%s/stat", pid);
    int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    char *open = strchr(text, '(');
    char *close_paren = strrchr(text, ')');
    if (open == NULL || close_paren == NULL || close_paren < open)
        return 0;
    char state;
    long parent;
    long group;
    long terminal;
    if (sscanf(close_paren + 1, " %c %ld %ld %ld %ld", &state, &parent, &group, &process->session,
               &terminal) != 5)
        return 0;
    process->pid = strtol(text, NULL, 10);
    /* tty_nr packs the device as the kernel does: minor bits 31..20 and 7..0,
       major bits 19..8. */
    unsigned long packed = (unsigned long)terminal;
    process->terminal_major = (packed >> 8) & 0xfff;
    process->terminal_minor = (packed & 0xff) | ((packed >> 12) & 0xfff00);
    *close_paren = '\0';
    char name[64];
    snprintf(name, sizeof name, "%s", open + 1);
    quarn_printable(name, process->name, sizeof process->name);
    return 1;
}

int quarn_terminal_in_use(dev_t terminal, char *who, size_t size)
{
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return 0;
    DIR *folder = fdopendir(proc);
    if (folder == NULL) {
        close(proc);
        return 0;
    }
    struct process found = {.pid = 0};
    struct dirent *entry;
    while ((entry = readdir(folder)) != NULL) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        struct process process;
        if (!read_process(proc, entry->d_name, &process) ||
            process.terminal_major != major(terminal) || process.terminal_minor != minor(terminal))
            continue;
        /* The session's leader is the one to name: the shell, the getty. */
        if (found.pid == 0 || process.pid == process.session)
            found = process;
        if (process.pid == process.session)
            break;
    }
    closedir(folder);
    if (found.pid == 0)
        return 0;
    snprintf(who, size, "%s, PID %ld", found.name, found.pid);
    return 1;
}
