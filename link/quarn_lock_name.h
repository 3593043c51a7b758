/*
 * The names of the UUCP lock files of a port, LCK..<name>, taken from the
 * device its path leads to, so that two devices never share a lock file and
 * one device has the same one whichever path leads to it. Used by the lock
 * code (quarn_lock.c).
 *
 * <name> is the device's name in /dev/ with each "/" turned into "_", as
 * minicom, cu and other serial programs name it (/dev/ttyUSB0 is ttyUSB0,
 * /dev/pts/3 is pts_3): the kernel's name for the device where /dev/ holds it
 * under that name, else the path itself with its symbolic links followed where
 * that is in /dev/. A device with no name in /dev/ (a node made elsewhere) is
 * named by its numbers, <major>.<minor>.
 *
 * The path given is locked under its own name as well, since other programs
 * lock the name they were given: a path in /dev/ (such as a link in
 * /dev/serial/by-id/) under its name there, a symbolic link elsewhere under its
 * base name, as minicom names them. That second name may be another device's
 * too (two devices reached as a/port and b/port): the lock code tells them
 * apart by whether the holder has this device open.
 */
#ifndef QUARN_LOCK_NAME_H
#define QUARN_LOCK_NAME_H

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QUARN_LOCK_MOST = 2 };

/*
 * Writes the lock names of the device at path into names, the device's own
 * first, then the path's own name where it differs, and the device into
 * *device. Returns how many there are: 0 when the
 * path leads to no character device (its open then fails without a lock).
 */
int quarn_lock_names(const char *path, char names[QUARN_LOCK_MOST][NAME_MAX + 1], dev_t *device);

/*
 * Writes the name of a path below /dev/: the rest of the path with each "/"
 * turned into "_". Returns 0 for a path elsewhere or a name that does not fit.
 */
int quarn_lock_name(const char *path, char *name, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LOCK_NAME_H */
