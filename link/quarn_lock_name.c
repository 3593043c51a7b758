/* The lock names of a port's device. */
#define _GNU_SOURCE
#include "quarn_lock_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static const char kDev[] = "/dev/";

int quarn_lock_name(const char *path, char *name, size_t size)
{
    if (strncmp(path, kDev, sizeof kDev - 1) != 0)
        return 0;
    const char *rest = path + sizeof kDev - 1;
    size_t length = strlen(rest);
    if (length == 0 || length >= size)
        return 0;
    for (size_t i = 0; i <= length; ++i)
        name[i] = rest[i] == '/' ? '_' : rest[i];
    return 1;
}

/* The name of path in /dev/ when it is there and is the device. */
static int name_if_device(const char *path, dev_t device, char *name)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device &&
           quarn_lock_name(path, name, NAME_MAX + 1);
}

/* The kernel's name of the device (DEVNAME in its uevent), where /dev/ has it. */
static int kernel_name(dev_t device, char *name)
{
    char file[64];
    snprintf(file, sizeof file, "/sys/dev/char/%u:%u/uevent", major(device), minor(device));
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    static const char kKey[] = "DEVNAME=";
    for (char *line = text; line != NULL && *line != '\0';) {
        char *end = strchr(line, '\n');
        if (end != NULL)
            *end = '\0';
        if (strncmp(line, kKey, sizeof kKey - 1) == 0) {
            char path[PATH_MAX];
            const char *value = line + sizeof kKey - 1;
            /* A name that climbs out of /dev/ is no name in it. */
            return value[0] != '\0' && value[0] != '/' && strstr(value, "..") == NULL &&
                   snprintf(path, sizeof path, "%s%s", kDev, value) < (int)sizeof path &&
                   name_if_device(path, device, name);
        }
        line = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

/* The path with its links followed, where that is in /dev/. */
static int real_name(const char *path, dev_t device, char *name)
{
    char *real = realpath(path, NULL);
    int found = real != NULL && name_if_device(real, device, name);
    free(real);
    return found;
}

/*
 * The name that programs given this path lock: where its folder is in /dev/
 * (links followed), the rest of the path; elsewhere, for a symbolic link, its
 * base name, as minicom takes it.
 */
static int own_name(const char *path, char *name)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash != NULL ? slash + 1 : path;
    if (base[0] == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0)
        return 0;
    char folder[PATH_MAX];
    if (slash == NULL)
        snprintf(folder, sizeof folder, ".");
    else if (slash == path)
        snprintf(folder, sizeof folder, "/");
    else if ((size_t)(slash - path) < sizeof folder)
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
    else
        return 0;
    char *real = realpath(folder, NULL);
    char whole[PATH_MAX];
    int found = real != NULL &&
                snprintf(whole, sizeof whole, "%s/%s", real, base) < (int)sizeof whole &&
                quarn_lock_name(whole, name, NAME_MAX + 1);
    free(real);
    if (found)
        return 1;
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode) || strlen(base) > NAME_MAX)
        return 0;
    snprintf(name, NAME_MAX + 1, "%s", base);
    return 1;
}

int quarn_lock_names(const char *path, char names[QUARN_LOCK_MOST][NAME_MAX + 1], dev_t *device)
{
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISCHR(status.st_mode))
        return 0;
    *device = status.st_rdev;
    if (!kernel_name(status.st_rdev, names[0]) && !real_name(path, status.st_rdev, names[0]))
        snprintf(names[0], NAME_MAX + 1, "%u.%u", major(status.st_rdev), minor(status.st_rdev));
    return own_name(path, names[1]) && strcmp(names[0], names[1]) != 0 ? 2 : 1;
}
