/*
 * Rewriting the user's port mapping file for SETPORTDEVICE: the port's line
 * changes, every other line stays as it was, and the file is replaced whole
 * by a rename, so that a reader or a crash never sees half a file.
 */
#define _GNU_SOURCE
#include "quarn_mapping.h"

#include "quarn_report.h"
#include "quarn_settings.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Text that grows as lines are added; data stays NUL-terminated. */
struct text
{
    char *data;
    size_t length;
    size_t capacity;
};

static int append(struct text *text, const char *piece, size_t length)
{
    if (text->length + length + 1 > text->capacity) {
        size_t capacity = (text->length + length + 1) * 2;
        char *grown = realloc(text->data, capacity);
        if (grown == NULL)
            return 0;
        text->data = grown;
        text->capacity = capacity;
    }
    memcpy(text->data + text->length, piece, length);
    text->length += length;
    text->data[text->length] = '\0';
    return 1;
}

/* Creates the folders of path that are missing, as private ones. Returns 0 or errno. */
static int make_folders(const char *path)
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
static int replace_file(const char *path, const struct text *content, mode_t mode)
{
    char temporary[PATH_MAX];
    if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= (int)sizeof temporary)
        return ENAMETOOLONG;
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = write_all(fd, content->data, content->length);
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
 * Reads the file and builds its new content: the first line of the port
 * becomes line (or goes when line is NULL), later lines of the port go, the
 * rest stays. *changed tells whether anything differs. Returns 0 or errno;
 * a missing file reads as empty.
 */
static int rewrite(const char *path, unsigned port, const char *line, struct text *content,
                   int *changed, mode_t *mode)
{
    *changed = 0;
    FILE *stream = fopen(path, "re");
    if (stream == NULL && errno != ENOENT)
        return errno;
    int replaced = 0;
    int error = 0;
    if (stream != NULL) {
        struct stat status;
        if (fstat(fileno(stream), &status) == 0)
            *mode = status.st_mode & 07777;
        char *read_line = NULL;
        size_t capacity = 0;
        ssize_t length;
        while (error == 0 && (length = getline(&read_line, &capacity, stream)) >= 0) {
            int ends_line = length > 0 && read_line[length - 1] == '\n';
            if (ends_line)
                read_line[length - 1] = '\0';
            unsigned mapped = 0;
            const char *device = NULL;
            size_t span = 0;
            if (quarn_parse_mapping_line(read_line, &mapped, &device, &span) == 1 &&
                mapped == port) {
                *changed = 1;
                if (line != NULL && !replaced && !append(content, line, strlen(line)))
                    error = ENOMEM;
                replaced = 1;
                continue;
            }
            if (ends_line)
                read_line[length - 1] = '\n';
            if (!append(content, read_line, (size_t)length) ||
                (!ends_line && !append(content, "\n", 1)))
                error = ENOMEM;
        }
        if (error == 0 && ferror(stream))
            error = EIO;
        free(read_line);
        fclose(stream);
    }
    if (error == 0 && line != NULL && !replaced) {
        *changed = 1;
        if (!append(content, line, strlen(line)))
            error = ENOMEM;
    }
    return error;
}

/* A device that reads back as written: no comment sign, line break or blank at its ends. */
static int fits_a_line(const char *device)
{
    size_t length = strlen(device);
    return length < PATH_MAX && strpbrk(device, "#\n\r") == NULL && device[0] != ' ' &&
           device[0] != '\t' && device[length - 1] != ' ' && device[length - 1] != '\t';
}

int quarn_write_mapping(unsigned port, const char *device)
{
    int removing = device == NULL || device[0] == '\0';
    if (port < 1 || port > QUARN_PORT_MAX) {
        quarn_record("cannot map COM%u: no such port (COM1 to COM%d)", port, QUARN_PORT_MAX);
        return 0;
    }
    char shown[128];
    if (!removing && !fits_a_line(device)) {
        quarn_record("cannot map COM%u to \"%s\": a mapped device cannot hold \"#\", line breaks"
                     " or blanks at its ends",
                     port, quarn_printable(device, shown, sizeof shown));
        return 0;
    }
    char path[PATH_MAX];
    if (!quarn_user_mapping_file(path, sizeof path)) {
        quarn_record("cannot map COM%u: there is no home folder for the port mapping file", port);
        return 0;
    }

    char line[PATH_MAX + 32];
    if (!removing)
        snprintf(line, sizeof line, "COM%u = %s\n", port, device);
    struct text content = {NULL, 0, 0};
    int changed = 0;
    mode_t mode = 0644;
    int error = rewrite(path, port, removing ? NULL : line, &content, &changed, &mode);
    if (error == 0 && changed)
        error = make_folders(path);
    if (error == 0 && changed)
        error = replace_file(path, &content, mode);
    free(content.data);
    if (error != 0) {
        quarn_record("cannot save the mapping of COM%u in %s: %s", port,
                     quarn_printable(path, shown, sizeof shown), strerror(error));
        return 0;
    }
    return 1;
}
