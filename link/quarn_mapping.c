/* Finding the device of a QUARN port through the environment and the mapping files. */
#define _GNU_SOURCE
#include "quarn_mapping.h"

#include "quarn_report.h"
#include "quarn_settings.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kSystemFile[] = "/etc/quarn/ports.conf";

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

int quarn_parse_mapping_line(const char *line, unsigned *port, const char **device,
                             size_t *device_length)
{
    size_t end = strcspn(line, "#");
    while (end > 0 && is_blank(line[end - 1]))
        --end;
    size_t at = 0;
    while (at < end && is_blank(line[at]))
        ++at;
    if (at == end)
        return 0;

    if (end - at < 4 || strncmp(line + at, "COM", 3) != 0 || line[at + 3] < '1' ||
        line[at + 3] > '9')
        return -1;
    at += 3;
    unsigned number = 0;
    while (at < end && line[at] >= '0' && line[at] <= '9') {
        number = number * 10 + (unsigned)(line[at++] - '0');
        if (number > QUARN_PORT_MAX)
            return -1;
    }
    while (at < end && is_blank(line[at]))
        ++at;
    if (at == end || line[at] != '=')
        return -1;
    ++at;
    while (at < end && is_blank(line[at]))
        ++at;
    if (at == end)
        return -1;
    *port = number;
    *device = line + at;
    *device_length = end - at;
    return 1;
}

/*
 * Looks for COM<port> in a mapping file. Returns 1 and copies the device when
 * the file maps the port, 0 when it does not or cannot be read. A missing
 * file is no fault; an unreadable one is reported with warn, as is every
 * malformed line, so the whole file is read even after a match.
 */
static int find_in_file(const char *file, unsigned port, int warn, char *device, size_t size)
{
    FILE *stream = fopen(file, "re");
    if (stream == NULL) {
        if (warn && errno != ENOENT && errno != ENOTDIR) {
            char name[256];
            quarn_warn("cannot read %s: %s", quarn_printable(file, name, sizeof name),
                       strerror(errno));
        }
        return 0;
    }
    int found = 0;
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    for (unsigned number = 1; (length = getline(&line, &capacity, stream)) >= 0; ++number) {
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        unsigned mapped = 0;
        const char *start = NULL;
        size_t span = 0;
        int kind = quarn_parse_mapping_line(line, &mapped, &start, &span);
        if (kind == 1 && span >= size)
            kind = -1;
        if (kind < 0 && warn) {
            char name[256];
            quarn_warn("%s:%u: malformed line skipped (expected e.g. \"COM2 = /dev/ttyUSB0\")",
                       quarn_printable(file, name, sizeof name), number);
        }
        if (kind == 1 && mapped == port && !found) {
            memcpy(device, start, span);
            device[span] = '\0';
            found = 1;
            if (!warn)
                break;
        }
    }
    free(line);
    fclose(stream);
    return found;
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
    if (mapping->file[0] != '\0' && find_in_file(mapping->file, port, warn, mapping->found_device,
                                                 sizeof mapping->found_device)) {
        mapping->source = QUARN_SOURCE_USER_FILE;
        return;
    }
    const char *system = quarn_system_mapping_file();
    if (find_in_file(system, port, warn, mapping->found_device, sizeof mapping->found_device)) {
        mapping->source = QUARN_SOURCE_SYSTEM_FILE;
        snprintf(mapping->file, sizeof mapping->file, "%s", system);
        return;
    }
    mapping->source = QUARN_SOURCE_DEFAULT;
    snprintf(mapping->found_device, sizeof mapping->found_device, "/dev/ttyS%u", port - 1);
}
