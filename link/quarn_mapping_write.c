/*
 * Rewriting the user's port mapping file for SETPORTDEVICE: the device in the
 * port's first line changes, everything else stays as it was (the rest of
 * that line, every other line, the line ends, a symbolic link to the file),
 * and the file is replaced whole by a rename, so that a reader or a crash
 * never sees half a file.
 */
#include "quarn_mapping.h"
#include "quarn_mapping_store.h"

#include "quarn_report.h"
#include "quarn_settings.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The line end the file uses, taken from its first line: "\r\n" or "\n". */
static const char *line_end_of(const char *data, size_t length)
{
    const char *newline = memchr(data, '\n', length);
    return newline != NULL && newline > data && newline[-1] == '\r' ? "\r\n" : "\n";
}

/*
 * Builds the file's new content: in the port's first line the device is
 * replaced (or, when device is NULL, the line goes), everything else in it,
 * a trailing comment and the line end included, and every other line stay as
 * they were; without a line for the port, one is added at the end in the
 * file's own line ends. *changed tells whether anything differs. Returns 0 or
 * errno.
 */
static int rewrite(char *data, size_t length, unsigned port, const char *device,
                   struct text *content, int *changed)
{
    *changed = 0;
    char *line = data;
    const char *stop = data + length;
    while (line < stop) {
        char *newline = memchr(line, '\n', (size_t)(stop - line));
        char *next = newline != NULL ? newline + 1 : data + length;
        /* The line is parsed in place, ended for the while by a NUL. */
        if (newline != NULL)
            *newline = '\0';
        unsigned mapped = 0;
        const char *start = NULL;
        size_t span = 0;
        int mapping = quarn_parse_mapping_line(line, &mapped, &start, &span) == 1 && mapped == port;
        if (newline != NULL)
            *newline = '\n';
        size_t at = mapping ? (size_t)(start - line) : 0;
        if (mapping) {
            *changed =
                device == NULL || strlen(device) != span || memcmp(line + at, device, span) != 0;
            const char *after = line + at + span;
            int fine = 1;
            if (device != NULL)
                fine = append(content, data, (size_t)(line + at - data)) &&
                       append(content, device, strlen(device)) &&
                       append(content, after, (size_t)(stop - after));
            else
                fine = append(content, data, (size_t)(line - data)) &&
                       append(content, next, (size_t)(stop - next));
            return fine ? 0 : ENOMEM;
        }
        line = next;
    }
    if (!append(content, data, length))
        return ENOMEM;
    if (device == NULL)
        return 0;
    *changed = 1;
    const char *end = line_end_of(data, length);
    char start[32];
    snprintf(start, sizeof start, "COM%u = ", port);
    int fine = (length == 0 || data[length - 1] == '\n' || append(content, end, strlen(end))) &&
               append(content, start, strlen(start)) && append(content, device, strlen(device)) &&
               append(content, end, strlen(end));
    return fine ? 0 : ENOMEM;
}

/* A device that reads back as written: no comment sign, line break or blank at its ends. */
static int fits_a_line(const char *device)
{
    size_t length = strlen(device);
    return strpbrk(device, "#\n\r") == NULL && device[0] != ' ' && device[0] != '\t' &&
           device[length - 1] != ' ' && device[length - 1] != '\t';
}

int quarn_write_mapping(unsigned port, const char *device)
{
    if (device != NULL && device[0] == '\0')
        device = NULL;
    if (port < 1 || port > QUARN_PORT_MAX) {
        quarn_record("cannot map COM%u: no such port (COM1 to COM%d)", port, QUARN_PORT_MAX);
        return 0;
    }
    char shown[128];
    if (device != NULL && strlen(device) >= PATH_MAX) {
        quarn_record("cannot map COM%u to \"%s\": the path is too long (at most %d characters)",
                     port, quarn_printable(device, shown, sizeof shown), PATH_MAX - 1);
        return 0;
    }
    if (device != NULL && !fits_a_line(device)) {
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

    char target[PATH_MAX];
    struct quarn_file_content found = {.mode = 0644};
    struct text content = {NULL, 0, 0};
    int changed = 0;
    const char *why = NULL;
    char because[PATH_MAX + 64];
    char empty[1] = "";
    intptr_t lock = -1;
    int error = quarn_store_target(path, target, sizeof target);
    /* Read, changed and replaced under the lock, so that two programs
       mapping ports at once both keep their change. */
    if (error == 0)
        error = quarn_store_folders(target);
    if (error == 0) {
        error = quarn_store_lock(target, &lock);
        if (error == EBUSY) {
            char shown_target[PATH_MAX];
            snprintf(because, sizeof because, "another program holds its lock file %s.lock",
                     quarn_printable(target, shown_target, sizeof shown_target));
            why = because;
            error = 0;
        }
    }
    if (error == 0 && why == NULL) {
        switch (quarn_read_mapping_file(target, &found)) {
        case QUARN_READ_OK:
            break;
        case QUARN_READ_MISSING:
            found.mode = 0644;
            break;
        case QUARN_READ_NOT_PLAIN:
            snprintf(because, sizeof because, "it is %s, not a plain file", found.kind);
            why = because;
            break;
        case QUARN_READ_FAILED:
            error = found.error;
            break;
        }
    }
    if (error == 0 && why == NULL && found.cut) {
        snprintf(because, sizeof because, "it is longer than %d KiB",
                 QUARN_MAPPING_FILE_MOST / 1024);
        why = because;
    }
    if (error == 0 && why == NULL)
        error = rewrite(found.data != NULL ? found.data : empty, found.length, port, device,
                        &content, &changed);
    if (error == 0 && why == NULL && changed)
        error = quarn_store_replace(target, content.data, content.length, found.mode);
    if (lock != -1)
        quarn_store_unlock(lock);
    free(content.data);
    free(found.data);
    if (error != 0 || why != NULL) {
        quarn_record("cannot save the mapping of COM%u in %s: %s", port,
                     quarn_printable(path, shown, sizeof shown),
                     why != NULL ? why : strerror(error));
        return 0;
    }
    return 1;
}
