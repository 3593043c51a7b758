/*
 * Which device a QUARN port is: the environment, the user's and the system's
 * port mapping files, or the default /dev/ttyS<n-1>, first match wins. Used by
 * OPENCOM to find the device, and by PORTDEVICE and SETPORTDEVICE.
 *
 * A mapping file holds one mapping a line, "COM2 = /dev/ttyUSB0", with blanks
 * allowed around the "=" and at both ends; "#" starts a comment, blank lines
 * are ignored, and the first line for a port counts.
 */
#ifndef QUARN_MAPPING_H
#define QUARN_MAPPING_H

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where a port's device came from; the numbers are PORTDEVICE's results. */
enum quarn_source {
    QUARN_SOURCE_ENVIRONMENT = 1,
    QUARN_SOURCE_USER_FILE = 2,
    QUARN_SOURCE_SYSTEM_FILE = 3,
    QUARN_SOURCE_DEFAULT = 4,
};

struct quarn_mapping
{
    enum quarn_source source;
    const char *device; /* the environment's value or found_device */
    char variable[16];  /* QUARN_COMn */
    /* The file the mapping came from; for the other sources the user's file,
       where a mapping belongs (empty when the user has no home folder). */
    char file[PATH_MAX];
    char found_device[PATH_MAX];
};

/*
 * Finds the device of COM<port> now; port is 1 to 255. The files are read
 * each time. With warn, every malformed line of a file read is reported on
 * standard error with the file's name and the line's number.
 */
void quarn_find_device(unsigned port, int warn, struct quarn_mapping *mapping);

/* Writes the user's mapping file's path; 0 when there is no home folder to put it in. */
int quarn_user_mapping_file(char *path, size_t size);

/* The system's mapping file: QUARN_SYSTEM_CONFIG when set, else /etc/quarn/ports.conf. */
const char *quarn_system_mapping_file(void);

/*
 * Parses one line of a mapping file (without its newline). Returns 1 for a
 * mapping, with its port and the device's start and length in the line; 0 for
 * a blank or comment line; -1 for a malformed one.
 */
int quarn_parse_mapping_line(const char *line, unsigned *port, const char **device,
                             size_t *device_length);

/*
 * Looks for COM<port> in a mapping file. Returns 1 and copies the device
 * (at most size bytes with its NUL) when the file maps the port, 0 when it
 * does not or cannot be read; with warn, what is wrong with the file is
 * reported.
 */
int quarn_find_in_file(const char *file, unsigned port, int warn, char *device, size_t size);

/* The most of a mapping file that is read; no real mapping needs as much. */
enum { QUARN_MAPPING_FILE_MOST = 64 * 1024 };

enum quarn_file_read {
    QUARN_READ_OK,
    QUARN_READ_MISSING,   /* no file (error says why) */
    QUARN_READ_NOT_PLAIN, /* a folder, a FIFO, a device ...: kind says which */
    QUARN_READ_FAILED,    /* error says why */
};

struct quarn_file_content
{
    char *data;    /* NUL-terminated; the caller frees it */
    size_t length; /* whole lines only when cut */
    int cut;       /* longer than QUARN_MAPPING_FILE_MOST: the rest is left out */
    mode_t mode;   /* the file's permission bits */
    const char *kind;
    int error;
};

/*
 * Reads a mapping file without ever blocking or reading much: only a plain
 * file is read (a FIFO, a device or a folder at the path is not), and of it
 * at most QUARN_MAPPING_FILE_MOST bytes. On QUARN_READ_OK content->data holds
 * the text, to be freed; on anything else it is NULL.
 */
enum quarn_file_read quarn_read_mapping_file(const char *path, struct quarn_file_content *content);

/*
 * Puts device in COM<port>'s first line of the user's file (adding one when
 * there is none), or removes that line for NULL or "". Returns 1, or 0 after
 * recording why.
 */
int quarn_write_mapping(unsigned port, const char *device);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_MAPPING_H */
