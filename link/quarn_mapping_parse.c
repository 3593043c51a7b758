/* Reading port mapping files, the same on every system: a line's parts and a port's line. */
#include "quarn_mapping.h"

#include "quarn_report.h"
#include "quarn_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Malformed lines named one by one in a file; the rest are counted. */
enum { MALFORMED_SHOWN = 5 };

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
 * file is no fault. With warn, whatever is wrong with the file is reported,
 * a few malformed lines by their numbers and the rest by their count, so the
 * whole file is read even after a match.
 */
int quarn_find_in_file(const char *file, unsigned port, int warn, char *device, size_t size)
{
    char name[256];
    quarn_printable(file, name, sizeof name);
    struct quarn_file_content content;
    enum quarn_file_read result = quarn_read_mapping_file(file, &content);
    if (result != QUARN_READ_OK) {
        if (warn && result == QUARN_READ_NOT_PLAIN)
            quarn_warn("%s is %s, not a mapping file; ignored", name, content.kind);
        else if (warn && result == QUARN_READ_FAILED)
            quarn_warn("cannot read %s: %s", name, strerror(content.error));
        return 0;
    }
    if (warn && content.cut)
        quarn_warn("%s is longer than %d KiB; the rest is ignored", name,
                   QUARN_MAPPING_FILE_MOST / 1024);
    int found = 0;
    unsigned malformed = 0;
    char *line = content.data;
    for (unsigned number = 1; line < content.data + content.length; ++number) {
        char *end = memchr(line, '\n', (size_t)(content.data + content.length - line));
        char *next = end != NULL ? end + 1 : content.data + content.length;
        if (end != NULL)
            *end = '\0';
        unsigned mapped = 0;
        const char *start = NULL;
        size_t span = 0;
        int kind = quarn_parse_mapping_line(line, &mapped, &start, &span);
        if (kind == 1 && span >= size)
            kind = -1;
        if (kind < 0 && warn && ++malformed <= MALFORMED_SHOWN)
            quarn_warn("%s:%u: malformed line skipped (expected e.g. \"COM2 = /dev/ttyUSB0\")",
                       name, number);
        if (kind == 1 && mapped == port && !found) {
            memcpy(device, start, span);
            device[span] = '\0';
            found = 1;
            if (!warn)
                break;
        }
        line = next;
    }
    if (malformed > MALFORMED_SHOWN)
        quarn_warn("%s: and %u more malformed lines skipped", name, malformed - MALFORMED_SHOWN);
    free(content.data);
    return found;
}
