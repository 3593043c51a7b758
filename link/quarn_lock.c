/* UUCP lock files around an open port. */
#define _GNU_SOURCE
#include "quarn_lock.h"

#include "quarn_report.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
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

/* The PID written in an open lock file: 0 when it holds none, -1 (with
   errno) when it cannot be read. */
static pid_t pid_in(int fd)
{
    char text[32];
    ssize_t got;
    do
        got = pread(fd, text, sizeof text - 1, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    if (got == 0)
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
    return pid > 0 ? pid : 0;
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

/* What a look at a lock file in the way found. */
enum verdict {
    VERDICT_GONE,       /* no longer there, or replaced meanwhile: try again */
    VERDICT_REMOVED,    /* stale, and removed: try again */
    VERDICT_STALE,      /* stale, looked at without removing it */
    VERDICT_LIVE,       /* its process lives, or it is being written (no PID yet) */
    VERDICT_UNREADABLE, /* cannot be read, or is no plain file: nothing shows it stale */
    VERDICT_KEPT,       /* stale, but this user may not remove it */
};

struct finding
{
    enum verdict verdict;
    pid_t pid;   /* the PID in the file, 0 for none */
    int error;   /* why it cannot be read or removed; 0 for no plain file */
    int owned;   /* whether owner is known */
    uid_t owner; /* the file's owner */
    int young;   /* made within UNWRITTEN_LIVE_SECONDS */
};

/* Judges an open plain lock file by its content and age. */
static enum verdict judge(int fd, const struct stat *status, struct finding *found)
{
    pid_t pid = pid_in(fd);
    if (pid < 0) {
        found->error = errno;
        return VERDICT_UNREADABLE;
    }
    found->pid = pid;
    int live = pid != 0 ? alive(pid) : recent(status);
    return live ? VERDICT_LIVE : VERDICT_STALE;
}

/* Removes a stale lock file; what this user may not remove stays and keeps the port out. */
static enum verdict remove_stale(const char *file, struct finding *found)
{
    if (unlink(file) == 0 || errno == ENOENT)
        return VERDICT_REMOVED;
    found->error = errno;
    return VERDICT_KEPT;
}

/*
 * Looks at the lock file in the way and, with may_remove, removes it when
 * stale. Two takers that both find the same stale file must not both remove
 * "it": the second would remove the new file of the first. So the file is
 * removed only under an flock of the file itself and only while the name
 * still leads to it; whoever comes second finds the name leading elsewhere
 * and looks again.
 *
 * A file that cannot be read tells neither its PID nor whether it is being
 * written: it is held, whatever its age, as the program that made it may
 * well be using the port.
 */
static void look_at(const char *file, int may_remove, struct finding *found)
{
    *found = (struct finding){.verdict = VERDICT_GONE};
    struct stat status;
    int fd = open_lock_file(file);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            return;
        if (lstat(file, &status) != 0) {
            /* Not even its folder can be looked into: no file is known to be there. */
            if (errno != ENOENT) {
                found->verdict = VERDICT_UNREADABLE;
                found->error = errno;
            }
            return;
        }
        found->verdict = VERDICT_UNREADABLE;
        found->error = S_ISLNK(status.st_mode) ? 0 : error;
        found->owned = 1;
        found->owner = status.st_uid;
        return;
    }
    if (fstat(fd, &status) != 0) {
        found->verdict = VERDICT_UNREADABLE;
        found->error = errno;
        close(fd);
        return;
    }
    found->owned = 1;
    found->owner = status.st_uid;
    found->young = recent(&status);
    if (!S_ISREG(status.st_mode)) {
        found->verdict = VERDICT_UNREADABLE;
        close(fd);
        return;
    }
    if (!may_remove) {
        found->verdict = judge(fd, &status, found);
        close(fd);
        return;
    }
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
    if (locked == 0 && lstat(file, &now) == 0 && now.st_ino == status.st_ino &&
        now.st_dev == status.st_dev) {
        found->verdict = judge(fd, &status, found);
        if (found->verdict == VERDICT_STALE)
            found->verdict = remove_stale(file, found);
    } else if (flock_error == EWOULDBLOCK) {
        pid_t pid = pid_in(fd);
        found->pid = pid > 0 ? pid : 0;
        found->verdict = VERDICT_LIVE;
    } else if (locked != 0 && flock_error != EINTR) {
        /* No flock on this file system: without it, the older way. */
        found->verdict = judge(fd, &status, found);
        if (found->verdict == VERDICT_STALE)
            found->verdict = remove_stale(file, found);
    }
    close(fd);
}

/* Whose a file is, for a message: the user's name, or their number. */
static void owner_name(uid_t owner, char *name, size_t size)
{
    struct passwd entry;
    struct passwd *known = NULL;
    char scratch[1024];
    if (getpwuid_r(owner, &entry, scratch, sizeof scratch, &known) == 0 && known != NULL)
        quarn_printable(known->pw_name, name, size);
    else
        snprintf(name, size, "UID %lu", (unsigned long)owner);
}

/* Who may remove a lock file that this user may not: its owner and root,
   once no program of the owner's uses the port, as far as this user can tell. */
static void remedy(const struct finding *found, int live_unknown, char *text, size_t size)
{
    char owner[64];
    owner_name(found->owner, owner, sizeof owner);
    const char *whoever = found->owner == 0 ? "root" : owner;
    const char *also = found->owner == 0 ? "" : " or root";
    if (live_unknown)
        snprintf(text, size, "%s%s may remove it once no program of %s's uses the port", whoever,
                 also, whoever);
    else
        snprintf(text, size, "%s%s may remove it", whoever, also);
}

static void describe_holder(pid_t pid, const char *where, char *holder, size_t size)
{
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

/* Says why the lock file keeps the port out, as "(<reason>): <details>". */
static void describe(const struct finding *found, const char *file, char *refusal, size_t size)
{
    char where[160];
    quarn_printable(file, where, sizeof where);
    char owner[64] = "";
    char tail[192] = "";
    if (found->owned) {
        owner_name(found->owner, owner, sizeof owner);
        remedy(found, found->verdict == VERDICT_UNREADABLE, tail, sizeof tail);
    }
    if (found->verdict == VERDICT_UNREADABLE && !found->owned) {
        snprintf(refusal, size,
                 "(a lock file that this user cannot read keeps the port out): the lock file %s"
                 " cannot be looked at (%s)",
                 where, strerror(found->error));
    } else if (found->verdict == VERDICT_UNREADABLE && found->error == 0) {
        snprintf(refusal, size,
                 "(a lock file that this user cannot read keeps the port out): the lock file %s,"
                 " %s's, is not a plain file: %s",
                 where, owner, tail);
    } else if (found->verdict == VERDICT_UNREADABLE) {
        snprintf(refusal, size,
                 "(a lock file that this user cannot read keeps the port out): the lock file %s,"
                 " %s's, cannot be read (%s): %s",
                 where, owner, strerror(found->error), tail);
    } else if (found->verdict == VERDICT_KEPT && found->pid != 0) {
        snprintf(refusal, size,
                 "(a stale lock file that this user may not remove keeps the port out): the lock"
                 " file %s, %s's, names PID %ld, which has ended (%s): %s",
                 where, owner, (long)found->pid, strerror(found->error), tail);
    } else if (found->verdict == VERDICT_KEPT) {
        snprintf(refusal, size,
                 "(a stale lock file that this user may not remove keeps the port out): the lock"
                 " file %s, %s's, holds no PID (%s): %s",
                 where, owner, strerror(found->error), tail);
    } else {
        char holder[320];
        describe_holder(found->pid, where, holder, sizeof holder);
        snprintf(refusal, size, "(another program holds the port): %s", holder);
    }
}

/* Whether process pid has the device open: 1, 0, or -1 when its descriptors cannot be looked at. */
static int has_open(pid_t pid, dev_t device)
{
    char folder[64];
    snprintf(folder, sizeof folder, "/proc/%ld/fd", (long)pid);
    DIR *descriptors = opendir(folder);
    if (descriptors == NULL)
        return -1;
    int found = 0;
    struct dirent *entry;
    while (found == 0 && (entry = readdir(descriptors)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat status;
        if (fstatat(dirfd(descriptors), entry->d_name, &status, 0) != 0)
            /* One closed meanwhile is no longer open; any other failure hides what it is. */
            found = errno == ENOENT ? 0 : -1;
        else if (S_ISCHR(status.st_mode) && status.st_rdev == device)
            found = 1;
    }
    closedir(descriptors);
    return found;
}

/*
 * Whether a lock file found live keeps the port out. A name that another
 * device may share (a link's base name) is another device's while its holder,
 * a live process, is shown not to have this device open. Where that cannot be
 * seen, no holder is named yet, or the file is a few seconds young (its
 * holder may take the lock before it opens the device, as minicom does), it
 * keeps the port out.
 */
static int keeps_out(const struct finding *found, const dev_t *shared)
{
    return shared == NULL || found->verdict != VERDICT_LIVE || found->pid <= 0 || found->young ||
           has_open(found->pid, *shared) != 0;
}

/*
 * Takes one lock file through the temporary file; shared is the device for a
 * name that another device may share, else NULL. Returns 1 when held, 0 when
 * the folder does not allow it or another device's holder has it, and -1 (after saying why in
 * refusal) when a lock file there keeps the port out.
 */
static int take_one(const char *folder, const char *file, const dev_t *shared, char *refusal,
                    size_t size)
{
    struct finding found;
    char temporary[PATH_MAX];
    if (write_temporary(folder, temporary, sizeof temporary) != 0) {
        /* No file of ours can be put here, nor a stale one removed: one that
           may be live still keeps us out. A folder that cannot be looked
           into holds no lock file that anyone could see. */
        look_at(file, 0, &found);
        if ((found.verdict == VERDICT_LIVE && keeps_out(&found, shared)) ||
            (found.verdict == VERDICT_UNREADABLE && found.owned)) {
            describe(&found, file, refusal, size);
            return -1;
        }
        return 0;
    }
    int taken = -1;
    found = (struct finding){.verdict = VERDICT_GONE};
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
        look_at(file, 1, &found);
        if (found.verdict != VERDICT_GONE && found.verdict != VERDICT_REMOVED)
            break;
    }
    if (taken < 0 && !keeps_out(&found, shared))
        taken = 0;
    if (taken < 0) {
        /* Out of tries, the file keeps changing hands: someone else is taking it. */
        if (found.verdict == VERDICT_GONE || found.verdict == VERDICT_REMOVED)
            found.verdict = VERDICT_LIVE;
        describe(&found, file, refusal, size);
    }
    unlink(temporary);
    return taken;
}

int quarn_lock_take(const char *path, struct quarn_locks *locks, char *refusal, size_t size)
{
    locks->count = 0;
    char names[QUARN_LOCK_MOST][NAME_MAX + 1];
    int wanted = quarn_lock_names(path, names, &locks->device);
    locks->has_device = wanted > 0;

    const char *folder = lock_folder();
    for (int i = 0; i < wanted; ++i) {
        char file[PATH_MAX];
        if (snprintf(file, sizeof file, "%s/LCK..%s", folder, names[i]) >= (int)sizeof file)
            continue;
        /* The first name is the device's own; the second may be another's too. */
        int taken = take_one(folder, file, i == 0 ? NULL : &locks->device, refusal, size);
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
