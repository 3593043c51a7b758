/* UUCP lock files around an open port. */
#define _GNU_SOURCE
#include "quarn_lock.h"

#include "quarn_report.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    /* Tries at one lock file when others take and remove it meanwhile. */
    TAKE_TRIES = 5,
};

static const char *lock_folder(void)
{
    /* secure_getenv: a privileged program creates its files only in the real folder. */
    const char *folder = secure_getenv("QUARN_LOCK_DIR");
    if (folder != NULL && folder[0] != '\0')
        return folder;
    struct stat status;
    return stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode) ? "/run/lock" : "/var/lock";
}

int quarn_lock_name(const char *path, char *name, size_t size)
{
    static const char kDev[] = "/dev/";
    const char *rest;
    if (strncmp(path, kDev, sizeof kDev - 1) == 0) {
        rest = path + sizeof kDev - 1;
    } else {
        const char *slash = strrchr(path, '/');
        rest = slash != NULL ? slash + 1 : path;
    }
    size_t length = strlen(rest);
    if (length == 0 || length >= size)
        return 0;
    for (size_t i = 0; i <= length; ++i)
        name[i] = rest[i] == '/' ? '_' : rest[i];
    return 1;
}

/* The PID written in a lock file, or 0 when there is none to be read. */
static pid_t holder_of(const char *file)
{
    int fd;
    do
        fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    char text[32];
    ssize_t got;
    do
        got = read(fd, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    char *end = NULL;
    long pid = strtol(text, &end, 10);
    return end != text && pid > 0 && pid <= INT_MAX ? (pid_t)pid : 0;
}

static int alive(pid_t pid)
{
    /* EPERM: it lives, under another user. A lock with our own PID can only
       be left from an earlier process, since a port is closed before the next
       is opened. */
    return pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
}

static void describe_holder(pid_t pid, const char *file, char *holder, size_t size)
{
    char proc[64];
    char name[64] = "";
    snprintf(proc, sizeof proc, "/proc/%ld/comm", (long)pid);
    FILE *comm = fopen(proc, "re");
    if (comm != NULL) {
        if (fgets(name, sizeof name, comm) == NULL)
            name[0] = '\0';
        fclose(comm);
        name[strcspn(name, "\n")] = '\0';
    }
    char shown[64];
    char where[160];
    quarn_printable(name, shown, sizeof shown);
    quarn_printable(file, where, sizeof where);
    if (shown[0] != '\0')
        snprintf(holder, size, "%s, PID %ld, holds the lock file %s", shown, (long)pid, where);
    else
        snprintf(holder, size, "PID %ld holds the lock file %s", (long)pid, where);
}

/* Writes the PID in the usual form: ten characters and a newline. */
static int create(const char *file)
{
    int fd;
    do
        fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    char text[16];
    int length = snprintf(text, sizeof text, "%10ld\n", (long)getpid());
    ssize_t written;
    do
        written = write(fd, text, (size_t)length);
    while (written < 0 && errno == EINTR);
    /* The umask must not hide the lock from programs of other users. */
    int error = written == length ? 0 : written < 0 ? errno : EIO;
    if (error == 0 && fchmod(fd, 0644) != 0)
        error = errno;
    close(fd);
    if (error != 0)
        unlink(file);
    return error;
}

/*
 * Takes one lock file. Returns 1 when held, 0 when the folder does not allow
 * it, and -1 (after describing the holder) when a live process holds it.
 */
static int take_one(const char *file, char *holder, size_t size)
{
    for (int attempt = 0; attempt < TAKE_TRIES; ++attempt) {
        int error = create(file);
        if (error == 0)
            return 1;
        if (error != EEXIST)
            return 0;
        pid_t pid = holder_of(file);
        if (pid != 0 && alive(pid)) {
            describe_holder(pid, file, holder, size);
            return -1;
        }
        /* Stale: its process has ended, or it names none. A stale file that
           this user may not remove is left; the port's own claim still holds. */
        if (unlink(file) != 0 && errno != ENOENT)
            return 0;
    }
    return 0;
}

int quarn_lock_take(const char *path, struct quarn_locks *locks, char *holder, size_t size)
{
    locks->count = 0;
    char names[QUARN_LOCK_MOST][NAME_MAX + 1];
    int wanted = 0;
    if (quarn_lock_name(path, names[wanted], sizeof names[wanted]))
        ++wanted;
    /* minicom and others do not follow links: lock the device's own name too. */
    struct stat status;
    char *target = NULL;
    if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode))
        target = realpath(path, NULL);
    if (target != NULL && quarn_lock_name(target, names[wanted], sizeof names[wanted]) &&
        (wanted == 0 || strcmp(names[0], names[wanted]) != 0))
        ++wanted;
    free(target);

    const char *folder = lock_folder();
    for (int i = 0; i < wanted; ++i) {
        char file[PATH_MAX];
        if (snprintf(file, sizeof file, "%s/LCK..%s", folder, names[i]) >= (int)sizeof file)
            continue;
        int taken = take_one(file, holder, size);
        if (taken < 0) {
            quarn_lock_release(locks);
            return EBUSY;
        }
        if (taken > 0)
            memcpy(locks->files[locks->count++], file, sizeof file);
    }
    return 0;
}

void quarn_lock_release(struct quarn_locks *locks)
{
    for (int i = 0; i < locks->count; ++i)
        if (holder_of(locks->files[i]) == getpid())
            unlink(locks->files[i]);
    locks->count = 0;
}
