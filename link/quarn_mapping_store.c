/* Writing a port mapping file on POSIX systems: folders, the file's target, its replacement. */
#define _GNU_SOURCE
#include "quarn_mapping_store.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Creates the folders of path that are missing, as private ones. Returns 0 or errno. */
int quarn_store_folders(const char *path)
{
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", path);
    for (char *slash = strchr(folder + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        if (mkdir(folder, 0700) != 0 && errno != EEXIST)
            return errno;
        *slash = '/';
    }
    return 0;
}

int quarn_store_lock(const char *path, intptr_t *lock)
{
    char file[PATH_MAX];
    if (snprintf(file, sizeof file, "%s.lock", path) >= (int)sizeof file)
        return ENAMETOOLONG;
    int fd;
    do
        fd = open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    /* A short pause between tries: another write holds it for a few milliseconds. */
    const struct timespec pause = {0, 5 * 1000 * 1000};
    for (int waited = 0;; waited += 5) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *lock = fd;
            return 0;
        }
        int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || waited >= QUARN_STORE_LOCK_WAIT_MS) {
            close(fd);
            return error == EWOULDBLOCK ? EBUSY : error;
        }
        nanosleep(&pause, NULL);
    }
}

void quarn_store_unlock(intptr_t lock)
{
    close((int)lock);
}

static int write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

/* Writes content to a new file beside path and renames it over path. Returns 0 or errno. */
int quarn_store_replace(const char *path, const char *data, size_t length, mode_t mode)
{
    char temporary[PATH_MAX];
    if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= (int)sizeof temporary)
        return ENAMETOOLONG;
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = write_all(fd, data, length);
    if (error == 0 && fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary, path) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary);
    return error;
}

/*
 * The file a write goes to: path itself, or where path leads when it is a
 * symbolic link, so that the link stays and the file it names gets the new
 * content (a link to a file not made yet included). Returns 0 or errno.
 */
int quarn_store_target(const char *path, char *target, size_t size)
{
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) {
        snprintf(target, size, "%s", path);
        return 0;
    }
    char *resolved = realpath(path, NULL);
    if (resolved != NULL) {
        int fits = snprintf(target, size, "%s", resolved) < (int)size;
        free(resolved);
        return fits ? 0 : ENAMETOOLONG;
    }
    if (errno != ENOENT)
        return errno;
    /* A link to a file not made yet: the file is made where it points. */
    char link[PATH_MAX];
    ssize_t length = readlink(path, link, sizeof link - 1);
    if (length < 0)
        return errno;
    link[length] = '\0';
    char joined[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (link[0] == '/' || slash == NULL)
        snprintf(joined, sizeof joined, "%s", link);
    else if (snprintf(joined, sizeof joined, "%.*s/%s", (int)(slash - path), path, link) >=
             (int)sizeof joined)
        return ENAMETOOLONG;
    snprintf(target, size, "%s", joined);
    return 0;
}
