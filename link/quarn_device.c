/* Opening, claiming and configuring the terminal device of a QUARN port. */
#define _GNU_SOURCE
#include "quarn_device.h"

#include "quarn_mapping.h"
#include "quarn_report.h"
#include "quarn_session.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Why an open failed, beyond what errno says. */
enum failure {
    FAILURE_ERRNO,
    FAILURE_NOT_TERMINAL,
    FAILURE_NOT_SERIAL,
    FAILURE_SETTINGS_REFUSED,
    FAILURE_LOCKED,
    FAILURE_SESSION_TERMINAL,
};

struct attempt
{
    const struct quarn_settings *settings;
    struct quarn_mapping mapping;
    /* what FAILURE_NOT_SERIAL, FAILURE_LOCKED or FAILURE_SESSION_TERMINAL adds;
       for FAILURE_LOCKED, "(<reason>): <details>" */
    const char *detail;
};

/* Names the group that may use the device, when it has read and write access. */
static const char *access_group(const char *path, char *buffer, size_t size)
{
    struct stat status;
    if (stat(path, &status) != 0 || (status.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return NULL;
    struct group entry;
    struct group *found = NULL;
    char scratch[1024];
    if (getgrgid_r(status.st_gid, &entry, scratch, sizeof scratch, &found) != 0 || found == NULL)
        return NULL;
    snprintf(buffer, size, "%s", found->gr_name);
    return buffer;
}

/* The usual remedy for a failure, as " (...)", or an empty text. */
static void hint_for(const struct attempt *attempt, enum failure failure, int error, char *hint,
                     size_t size)
{
    char where[256];
    quarn_where_to_look(&attempt->mapping, attempt->settings->port, where, sizeof where);

    char group[64];
    if (failure == FAILURE_NOT_TERMINAL)
        snprintf(hint, size, " (%s)", where);
    else if (failure == FAILURE_NOT_SERIAL)
        snprintf(hint, size, " (%s: %s)", attempt->detail, where);
    else if (failure == FAILURE_LOCKED)
        snprintf(hint, size, " %s", attempt->detail);
    else if (failure == FAILURE_SESSION_TERMINAL)
        snprintf(hint, size, " (%s): %s", attempt->detail, where);
    else if (error == ENOENT || error == ENXIO || error == ENODEV)
        snprintf(hint, size, " (no such device: %s)", where);
    else if (error == EISDIR || error == ENOTDIR)
        snprintf(hint, size, " (not a terminal device: %s)", where);
    else if ((error == EACCES || error == EPERM) &&
             access_group(attempt->mapping.device, group, sizeof group) != NULL)
        snprintf(hint, size,
                 " (the user needs read and write access to the device, e.g. membership of"
                 " the group \"%s\" that owns it)",
                 group);
    else if (error == EACCES || error == EPERM)
        snprintf(hint, size, " (the user needs read and write access to the device)");
    else if (error == EBUSY)
        snprintf(hint, size, " (another program holds the port)");
    else if (error == EAGAIN)
        snprintf(hint, size, " (the path led to another device each time it was opened)");
    else
        hint[0] = '\0';
}

static void explain(const struct attempt *attempt, enum failure failure, int error)
{
    const struct quarn_settings *s = attempt->settings;
    char path[128];
    quarn_printable(attempt->mapping.device, path, sizeof path);
    if (failure == FAILURE_SETTINGS_REFUSED) {
        quarn_report("cannot open COM%u on %s: the device refused the line settings %lu,%c,%u,%u",
                     s->port, path, s->baud, s->parity, s->data_bits, s->stop_bits);
        return;
    }
    const char *reason = failure == FAILURE_NOT_TERMINAL       ? "not a terminal"
                         : failure == FAILURE_NOT_SERIAL       ? "not a serial line"
                         : failure == FAILURE_LOCKED           ? strerror(EBUSY)
                         : failure == FAILURE_SESSION_TERMINAL ? "the terminal of a session in use"
                                                               : strerror(error);
    char hint[768];
    hint_for(attempt, failure, error, hint, sizeof hint);
    quarn_report("cannot open COM%u on %s: %s%s", s->port, path, reason, hint);
}

/*
 * Neither /dev/ptmx nor /dev/tty is a serial line, under any name: the first
 * makes a new pseudo-terminal, the second is whatever terminal started the
 * program. Returns why, or NULL for any other device.
 */
static const char *not_serial(dev_t device)
{
    if (major(device) != 5)
        return NULL;
    if (minor(device) == 2)
        return "it makes a new pseudo-terminal";
    if (minor(device) == 0)
        return "it is the terminal that started the program";
    return NULL;
}

/* The device's kind is judged by what was opened, never by the path, which
   may lead elsewhere by the time it is opened. */
static int is_terminal(int fd, struct termios *found, dev_t *device)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || tcgetattr(fd, found) != 0)
        return 0;
    *device = status.st_rdev;
    return 1;
}
/*
 * Claims the port twice over. flock keeps out every other program that uses
 * the same convention, root included; TIOCEXCL makes the kernel refuse any
 * further open by programs without the privilege to override it, whether they
 * lock or not. Either way no second reader splits the incoming bytes.
 */
static int claim(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? EBUSY : errno;
    /* Pseudo-terminals and some drivers lack the ioctl; flock still holds. */
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
        return errno;
    return 0;
}

static void release_claim(int fd)
{
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
}

static int set_attributes(int fd, const struct termios *attributes)
{
    int result;
    do
        result = tcsetattr(fd, TCSANOW, attributes);
    while (result != 0 && errno == EINTR);
    return result;
}

/* Returns 0, or the errno of the failure; -1 when the device did not take them. */
static int configure(int fd, const struct quarn_settings *settings)
{
    struct termios wanted;
    struct termios got;
    if (tcgetattr(fd, &wanted) != 0)
        return errno;
    quarn_make_line_attributes(settings, &wanted);
    if (set_attributes(fd, &wanted) != 0)
        return errno;
    /* tcsetattr succeeds when any one of the changes took. */
    if (tcgetattr(fd, &got) != 0)
        return errno;
    return quarn_line_attributes_took(&wanted, &got) ? 0 : -1;
}

/* Lets go of everything an open has taken so far, the line's settings first. */
static void undo(struct quarn_device *device, int configured, int claimed)
{
    if (configured)
        set_attributes(device->fd, &device->found);
    if (claimed)
        release_claim(device->fd);
    if (device->fd >= 0)
        close(device->fd);
    device->fd = -1;
    quarn_lock_release(&device->locks);
}

enum {
    /* Opens of a path that led to another device than the one just locked. */
    OPEN_TRIES = 3,
};

int quarn_device_open(const struct quarn_settings *settings, struct quarn_device *device)
{
    struct attempt attempt = {.settings = settings};
    quarn_find_device(settings->port, 1, &attempt.mapping);
    const char *path = attempt.mapping.device;
    device->fd = -1;
    device->locks.count = 0;
    quarn_printable(path, device->shown, sizeof device->shown);

    char refusal[512];
    dev_t opened = 0;
    for (int attempt_number = 1;; ++attempt_number) {
        if (quarn_lock_take(path, &device->locks, refusal, sizeof refusal) != 0) {
            attempt.detail = refusal;
            explain(&attempt, FAILURE_LOCKED, EBUSY);
            return 0;
        }

        /* O_NONBLOCK: neither a missing carrier nor a FIFO may hold up the open. */
        do
            device->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        while (device->fd < 0 && errno == EINTR);
        if (device->fd < 0) {
            int error = errno;
            undo(device, 0, 0);
            /* /dev/tty with no terminal behind it: said as when there is one. */
            struct stat status;
            if (error == ENXIO && stat(path, &status) == 0 && S_ISCHR(status.st_mode) &&
                (attempt.detail = not_serial(status.st_rdev)) != NULL) {
                explain(&attempt, FAILURE_NOT_SERIAL, 0);
                return 0;
            }
            explain(&attempt, FAILURE_ERRNO, error);
            return 0;
        }
        if (!is_terminal(device->fd, &device->found, &opened)) {
            undo(device, 0, 0);
            explain(&attempt, FAILURE_NOT_TERMINAL, ENOTTY);
            return 0;
        }
        /* The lock files are the device's: a path that led elsewhere between
           the look and the open (a link changed, an adapter replugged) is
           locked anew for what it leads to now. */
        if (device->locks.has_device && device->locks.device == opened)
            break;
        undo(device, 0, 0);
        if (attempt_number == OPEN_TRIES) {
            explain(&attempt, FAILURE_ERRNO, EAGAIN);
            return 0;
        }
    }
    attempt.detail = not_serial(opened);
    if (attempt.detail != NULL) {
        undo(device, 0, 0);
        explain(&attempt, FAILURE_NOT_SERIAL, 0);
        return 0;
    }
    /* A shell's or a getty's terminal is never a module's line: writing the
       queries there would type into someone's session. */
    char session[128];
    if (quarn_terminal_in_use(opened, session, sizeof session)) {
        attempt.detail = session;
        undo(device, 0, 0);
        explain(&attempt, FAILURE_SESSION_TERMINAL, 0);
        return 0;
    }
    int error = claim(device->fd);
    if (error != 0) {
        undo(device, 0, 0);
        explain(&attempt, FAILURE_ERRNO, error);
        return 0;
    }
    error = configure(device->fd, settings);
    if (error != 0) {
        /* A refused frame may still have changed some of the settings. */
        undo(device, 1, 1);
        explain(&attempt, error < 0 ? FAILURE_SETTINGS_REFUSED : FAILURE_ERRNO, error);
        return 0;
    }
    /* Bytes that came in before the open answer no query of ours and report
       states from before we looked; the full read after the open covers them. */
    tcflush(device->fd, TCIFLUSH);
    return 1;
}

void quarn_device_close(struct quarn_device *device, int release)
{
    if (release) {
        /* Unsent output goes, so that close() has nothing to drain and returns
           at once even when the peer has stopped reading. */
        tcflush(device->fd, TCOFLUSH);
        undo(device, 1, 1);
        return;
    }
    close(device->fd);
    device->fd = -1;
    device->locks.count = 0;
}
