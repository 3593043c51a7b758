/* Opening, claiming and configuring the terminal device of a QUARN port. */
#define _GNU_SOURCE
#include "quarn_device.h"

#include "quarn_report.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Why an open failed, beyond what errno says. */
enum failure {
    FAILURE_ERRNO,
    FAILURE_NOT_TERMINAL,
    FAILURE_SETTINGS_REFUSED,
};

struct device
{
    const struct quarn_settings *settings;
    char variable[24]; /* QUARN_COMn */
    char fallback[24]; /* /dev/ttyS<n-1> */
    const char *path;
    int from_variable;
};

static void find_device(const struct quarn_settings *settings, struct device *device)
{
    device->settings = settings;
    snprintf(device->variable, sizeof device->variable, "QUARN_COM%u", settings->port);
    snprintf(device->fallback, sizeof device->fallback, "/dev/ttyS%u", settings->port - 1);
    device->path = getenv(device->variable);
    device->from_variable = device->path != NULL;
    if (device->path == NULL)
        device->path = device->fallback;
}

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
static void hint_for(const struct device *device, enum failure failure, int error, char *hint,
                     size_t size)
{
    char where[64];
    if (device->from_variable)
        snprintf(where, sizeof where, "check %s", device->variable);
    else
        snprintf(where, sizeof where, "set %s to the port's device", device->variable);

    char group[64];
    if (failure == FAILURE_NOT_TERMINAL)
        snprintf(hint, size, " (%s)", where);
    else if (error == ENOENT || error == ENXIO || error == ENODEV)
        snprintf(hint, size, " (no such device: %s)", where);
    else if (error == EISDIR || error == ENOTDIR)
        snprintf(hint, size, " (not a terminal device: %s)", where);
    else if ((error == EACCES || error == EPERM) &&
             access_group(device->path, group, sizeof group) != NULL)
        snprintf(hint, size,
                 " (the user needs read and write access to the device, e.g. membership of"
                 " the group \"%s\" that owns it)",
                 group);
    else if (error == EACCES || error == EPERM)
        snprintf(hint, size, " (the user needs read and write access to the device)");
    else if (error == EBUSY)
        snprintf(hint, size, " (another program holds the port)");
    else
        hint[0] = '\0';
}

static void explain(const struct device *device, enum failure failure, int error)
{
    const struct quarn_settings *s = device->settings;
    char path[128];
    quarn_printable(device->path, path, sizeof path);
    if (failure == FAILURE_SETTINGS_REFUSED) {
        quarn_report("cannot open COM%u on %s: the device refused the line settings %lu,%c,%u,%u",
                     s->port, path, s->baud, s->parity, s->data_bits, s->stop_bits);
        return;
    }
    char hint[256];
    hint_for(device, failure, error, hint, sizeof hint);
    quarn_report("cannot open COM%u on %s: %s%s", s->port, path,
                 failure == FAILURE_NOT_TERMINAL ? "not a terminal" : strerror(error), hint);
}

static int is_terminal(int fd)
{
    struct stat status;
    struct termios attributes;
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && tcgetattr(fd, &attributes) == 0;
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

int quarn_device_open(const struct quarn_settings *settings)
{
    struct device device;
    find_device(settings, &device);

    /* O_NONBLOCK: neither a missing carrier nor a FIFO may hold up the open. */
    int fd;
    do
        fd = open(device.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        explain(&device, FAILURE_ERRNO, errno);
        return -1;
    }
    if (!is_terminal(fd)) {
        close(fd);
        explain(&device, FAILURE_NOT_TERMINAL, ENOTTY);
        return -1;
    }
    int error = claim(fd);
    if (error != 0) {
        close(fd);
        explain(&device, FAILURE_ERRNO, error);
        return -1;
    }
    error = configure(fd, settings);
    if (error != 0) {
        release_claim(fd);
        close(fd);
        explain(&device, error < 0 ? FAILURE_SETTINGS_REFUSED : FAILURE_ERRNO, error);
        return -1;
    }
    /* Bytes that came in before the open answer no query of ours and report
       states from before we looked; the full read after the open covers them. */
    tcflush(fd, TCIFLUSH);
    return fd;
}

void quarn_device_close(int fd, int release)
{
    if (release) {
        /* Unsent output goes, so that close() has nothing to drain and returns
           at once even when the peer has stopped reading. */
        tcflush(fd, TCOFLUSH);
        release_claim(fd);
    }
    close(fd);
}
