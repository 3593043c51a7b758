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
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
    /* Tries at one lock file when others take and remove it meanwhile. */
    TAKE_TRIES = 20,
    /* Tries, a millisecond apart, at the flock of a lock file that another
       taker is looking at; it holds it for no longer than a look takes. One
       that keeps it longer is taken for a live holder. */
    FLOCK_TRIES = 200,
    /* How long a lock file without a PID counts as live. */
    UNWRITTEN_LIVE_SECONDS = 5,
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

/* The PID written in an open lock file, or 0 when there is none to be read. */
static pid_t pid_in(int fd)
{
    char text[32];
    ssize_t got;
    do
        got = pread(fd, text, sizeof text - 1, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    char *end = NULL;
    long pid = strtol(text, &end, 10);
    return end != text && pid > 0 && pid <= INT_MAX ? (pid_t)pid : 0;
}

static int open_lock_file(const char *file)
{
    int fd;
    do
        fd = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

/* The PID written in a lock file, or 0 when there is none to be read. */
static pid_t holder_of(const char *file)
{
    int fd = open_lock_file(file);
    if (fd < 0)
        return 0;
    pid_t pid = pid_in(fd);
    close(fd);
    return pid;
}

static int alive(pid_t pid)
{
    /* EPERM: it lives, under another user. A lock with our own PID can only
       be left from an earlier process, since a port is closed before the next
       is opened. */
    return pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
}

/* Another program may create its lock file first and write the PID after: a
   file without one counts as that program's until it is this old. */
static int recent(const struct stat *status)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    /* A time far ahead is a wrong clock's, not a writer's. */
    long long age = (long long)now.tv_sec - (long long)status->st_mtim.tv_sec;
    return age > -UNWRITTEN_LIVE_SECONDS && age < UNWRITTEN_LIVE_SECONDS;
}

static void describe_holder(pid_t pid, const char *file, char *holder, size_t size)
{
    char where[160];
    quarn_printable(file, where, sizeof where);
    if (pid == 0) {
        snprintf(holder, size, "the lock file %s is being written", where);
        return;
    }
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
    quarn_printable(name, shown, sizeof shown);
    if (shown[0] != '\0')
        snprintf(holder, size, "%s, PID %ld, holds the lock file %s", shown, (long)pid, where);
    else
        snprintf(holder, size, "PID %ld holds the lock file %s", (long)pid, where);
}

/*
 * Writes the PID in the usual form, ten characters and a newline, into a new
 * file of its own in the lock folder, so that the lock file appears whole by
 * a link() to it. Returns its descriptor's error or 0, with the path in
 * temporary.
 */
static int write_temporary(const char *folder, char *temporary, size_t size)
{
    if (snprintf(temporary, size, "%s/LTMP.XXXXXX", folder) >= (int)size)
        return ENAMETOOLONG;
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return errno;
    char text[16];
    int length = snprintf(text, sizeof text, "%10ld\n", (long)getpid());
    ssize_t written;
    do
        written = write(fd, text, (size_t)length);
    while (written < 0 && errno == EINTR);
    /* mkostemp makes it 0600; other users' programs must read the PID. */
    int error = written == length ? 0 : written < 0 ? errno : EIO;
    if (error == 0 && fchmod(fd, 0644) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlink(temporary);
    return error;
}

/* What a look at an existing lock file found. */
enum verdict {
    VERDICT_GONE,    /* no longer there, or replaced meanwhile: try again */
    VERDICT_LIVE,    /* held: *pid names the holder, or 0 while being written */
    VERDICT_REMOVED, /* stale, and removed: try again */
    VERDICT_KEPT,    /* stale, but this user may not remove it */
};

/*
 * Looks at the lock file in the way and removes it when stale. Two takers
 * that both find the same stale file must not both remove "it": the second
 * would remove the new file of the first. So the file is removed only under
 * an flock of the file itself and only while the name still leads to it;
 * whoever comes second finds the name leading elsewhere and looks again.
 */
static enum verdict look_at(const char *file, int may_remove, pid_t *pid)
{
    *pid = 0;
    int fd = open_lock_file(file);
    struct stat status;
    if (fd < 0) {
        /* Unreadable to this user: judged by its age alone. */
        if (errno == ENOENT || lstat(file, &status) != 0)
            return VERDICT_GONE;
        if (recent(&status))
            return VERDICT_LIVE;
        if (!may_remove)
            return VERDICT_KEPT;
        return unlink(file) == 0 || errno == ENOENT ? VERDICT_REMOVED : VERDICT_KEPT;
    }
    if (!may_remove) {
        *pid = pid_in(fd);
        int live = fstat(fd, &status) == 0 &&
                   ((*pid != 0 && alive(*pid)) || (*pid == 0 && recent(&status)));
        close(fd);
        return live ? VERDICT_LIVE : VERDICT_KEPT;
    }
    enum verdict verdict = VERDICT_GONE;
    struct timespec pause = {0, 1000 * 1000};
    int locked = -1;
    int flock_error = 0;
    for (int attempt = 0; attempt < FLOCK_TRIES && locked != 0; ++attempt) {
        locked = flock(fd, LOCK_EX | LOCK_NB);
        flock_error = locked == 0 ? 0 : errno;
        if (flock_error == EWOULDBLOCK)
            nanosleep(&pause, NULL);
        else if (flock_error != 0 && flock_error != EINTR)
            break;
    }
    struct stat now;
    if (locked == 0 && fstat(fd, &status) == 0 && lstat(file, &now) == 0 &&
        now.st_ino == status.st_ino && now.st_dev == status.st_dev) {
        *pid = pid_in(fd);
        if ((*pid != 0 && alive(*pid)) || (*pid == 0 && recent(&status)))
            verdict = VERDICT_LIVE;
        else if (unlink(file) == 0 || errno == ENOENT)
            verdict = VERDICT_REMOVED;
        else
            verdict = VERDICT_KEPT;
    } else if (flock_error == EWOULDBLOCK) {
        *pid = pid_in(fd);
        verdict = VERDICT_LIVE;
    } else if (locked != 0 && flock_error != EINTR) {
        /* No flock on this file system: without it, the older way. */
        *pid = pid_in(fd);
        if (fstat(fd, &status) == 0 &&
            ((*pid != 0 && alive(*pid)) || (*pid == 0 && recent(&status))))
            verdict = VERDICT_LIVE;
        else
            verdict = unlink(file) == 0 || errno == ENOENT ? VERDICT_REMOVED : VERDICT_KEPT;
    }
    close(fd);
    return verdict;
}

/*
 * Takes one lock file through the temporary file. Returns 1 when held, 0 when
 * the folder does not allow it, and -1 (after describing the holder) when
 * another process holds it.
 */
static int take_one(const char *folder, const char *file, char *holder, size_t size)
{
    char temporary[PATH_MAX];
    if (write_temporary(folder, temporary, sizeof temporary) != 0) {
        /* No file of ours can be put here; a live holder's still keeps us out. */
        pid_t pid = 0;
        if (look_at(file, 0, &pid) != VERDICT_LIVE)
            return 0;
        describe_holder(pid, file, holder, size);
        return -1;
    }
    /* Out of tries, the file keeps changing hands: someone else is taking it. */
    int taken = -1;
    pid_t pid = 0;
    for (int attempt = 0; attempt < TAKE_TRIES; ++attempt) {
        if (link(temporary, file) == 0) {
            /* Whatever removed a file of ours meanwhile left this one alone. */
            if (holder_of(file) == getpid()) {
                taken = 1;
                break;
            }
            continue;
        }
        if (errno != EEXIST) {
            taken = 0;
            break;
        }
        enum verdict verdict = look_at(file, 1, &pid);
        if (verdict == VERDICT_LIVE)
            break;
        /* A stale file that this user may not remove is left; the port's own
           claim still holds. */
        if (verdict == VERDICT_KEPT) {
            taken = 0;
            break;
        }
    }
    if (taken < 0)
        describe_holder(pid, file, holder, size);
    unlink(temporary);
    return taken;
}

int quarn_lock_take(const char *path, struct quarn_locks *locks, char *holder, size_t size)
{
    locks->count = 0;
    char names[QUARN_LOCK_MOST][NAME_MAX + 1];
    int wanted = 0;
    if (quarn_lock_name(path, names[wanted], sizeof names[wanted]))
        ++wanted;
    /* minicom and others do not follow links: lock the device's own name too,
       whether the path itself or a folder on its way is the link. */
    char *target = realpath(path, NULL);
    if (target != NULL && quarn_lock_name(target, names[wanted], sizeof names[wanted]) &&
        (wanted == 0 || strcmp(names[0], names[wanted]) != 0))
        ++wanted;
    free(target);

    const char *folder = lock_folder();
    for (int i = 0; i < wanted; ++i) {
        char file[PATH_MAX];
        if (snprintf(file, sizeof file, "%s/LCK..%s", folder, names[i]) >= (int)sizeof file)
            continue;
        int taken = take_one(folder, file, holder, size);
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
