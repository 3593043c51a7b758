/* Finding the device of a QUARN port through the environment and the mapping files. */
#define _GNU_SOURCE
#include "quarn_mapping.h"

#include "quarn_report.h"
#include "quarn_settings.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kSystemFile[] = "/etc/quarn/ports.conf";

/* What kind of thing other than a plain file is at a path, for a message. */
static const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a plain file";
}

enum quarn_file_read quarn_read_mapping_file(const char *path, struct quarn_file_content *content)
{
    content->data = NULL;
    content->length = 0;
    content->cut = 0;
    content->kind = NULL;
    content->error = 0;

    /* O_NONBLOCK: a FIFO or a device at the path must not hold up the open. */
    int fd;
    do
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    struct stat status;
    if (fd < 0) {
        content->error = errno;
        if (errno == ENOENT || errno == ENOTDIR)
            return QUARN_READ_MISSING;
        /* A socket cannot be opened at all; say what it is all the same. */
        if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
            content->kind = kind_of(status.st_mode);
            return QUARN_READ_NOT_PLAIN;
        }
        return QUARN_READ_FAILED;
    }
    if (fstat(fd, &status) != 0) {
        content->error = errno;
        close(fd);
        return QUARN_READ_FAILED;
    }
    if (!S_ISREG(status.st_mode)) {
        content->kind = kind_of(status.st_mode);
        close(fd);
        return QUARN_READ_NOT_PLAIN;
    }
    content->mode = status.st_mode & 07777;
    /* One byte more than the most, to find out whether there is more. */
    content->data = malloc(QUARN_MAPPING_FILE_MOST + 2);
    if (content->data == NULL) {
        content->error = ENOMEM;
        close(fd);
        return QUARN_READ_FAILED;
    }
    size_t length = 0;
    while (length < QUARN_MAPPING_FILE_MOST + 1) {
        ssize_t got = read(fd, content->data + length, QUARN_MAPPING_FILE_MOST + 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            content->error = errno;
            close(fd);
            free(content->data);
            content->data = NULL;
            return QUARN_READ_FAILED;
        }
        if (got == 0)
            break;
        length += (size_t)got;
    }
    close(fd);
    if (length > QUARN_MAPPING_FILE_MOST) {
        /* The last line may be cut anywhere: it is not read as a mapping. */
        content->cut = 1;
        length = QUARN_MAPPING_FILE_MOST;
        while (length > 0 && content->data[length - 1] != '\n')
            --length;
    }
    content->data[length] = '\0';
    content->length = length;
    return QUARN_READ_OK;
}

int quarn_user_mapping_file(char *path, size_t size)
{
    /* A relative XDG_CONFIG_HOME is to be ignored, as an empty one. */
    const char *config = getenv("XDG_CONFIG_HOME");
    int written;
    if (config != NULL && config[0] == '/') {
        written = snprintf(path, size, "%s/quarn/ports.conf", config);
    } else {
        const char *home = getenv("HOME");
        struct passwd entry;
        struct passwd *found = NULL;
        char scratch[1024];
        if ((home == NULL || home[0] == '\0') &&
            getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) == 0 && found != NULL)
            home = found->pw_dir;
        if (home == NULL || home[0] == '\0')
            return 0;
        written = snprintf(path, size, "%s/.config/quarn/ports.conf", home);
    }
    return written > 0 && (size_t)written < size;
}

const char *quarn_system_mapping_file(void)
{
    /* secure_getenv: a privileged program reads the real system file. */
    const char *file = secure_getenv("QUARN_SYSTEM_CONFIG");
    return file != NULL && file[0] != '\0' ? file : kSystemFile;
}

void quarn_find_device(unsigned port, int warn, struct quarn_mapping *mapping)
{
    snprintf(mapping->variable, sizeof mapping->variable, "QUARN_COM%u", port);
    if (!quarn_user_mapping_file(mapping->file, sizeof mapping->file))
        mapping->file[0] = '\0';

    const char *variable = getenv(mapping->variable);
    if (variable != NULL && variable[0] != '\0') {
        mapping->source = QUARN_SOURCE_ENVIRONMENT;
        mapping->device = variable;
        return;
    }
    mapping->device = mapping->found_device;
    if (mapping->file[0] != '\0' &&
        quarn_find_in_file(mapping->file, port, warn, mapping->found_device,
                           sizeof mapping->found_device)) {
        mapping->source = QUARN_SOURCE_USER_FILE;
        return;
    }
    const char *system = quarn_system_mapping_file();
    if (quarn_find_in_file(system, port, warn, mapping->found_device,
                           sizeof mapping->found_device)) {
        mapping->source = QUARN_SOURCE_SYSTEM_FILE;
        snprintf(mapping->file, sizeof mapping->file, "%s", system);
        return;
    }
    mapping->source = QUARN_SOURCE_DEFAULT;
    snprintf(mapping->found_device, sizeof mapping->found_device, "/dev/ttyS%u", port - 1);
}
