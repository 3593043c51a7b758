/*
 * UUCP lock files (LCK..<name>), the convention by which minicom, cu and other
 * serial programs keep out of each other's way, root included. Used by the
 * device code around the open of a port.
 *
 * The lock folder is QUARN_LOCK_DIR when set, else /run/lock, else /var/lock.
 * <name> is the path below /dev/ with each "/" turned into "_", or the base
 * name of a path elsewhere. A path that leads elsewhere through symbolic links
 * (the path itself or a folder on its way) is locked under its own name and
 * under the name of the device it leads to.
 */
#ifndef QUARN_LOCK_H
#define QUARN_LOCK_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QUARN_LOCK_MOST = 2 };

/* The lock files that this process created for one port. */
struct quarn_locks
{
    int count;
    char files[QUARN_LOCK_MOST][PATH_MAX];
};

/*
 * Takes the lock files of the device at path. Stale ones (their process has
 * ended) are removed first. Returns 0 when the port may be opened: with the
 * files held, or without them where the lock folder does not allow them.
 * Returns EBUSY when a live process holds one, after writing who it is and
 * which file into holder; then nothing is held.
 */
int quarn_lock_take(const char *path, struct quarn_locks *locks, char *holder, size_t size);

/* Removes the lock files still held, leaving any that another process has taken over. */
void quarn_lock_release(struct quarn_locks *locks);

/* Writes the lock name of path (see above); 0 when the path gives none. */
int quarn_lock_name(const char *path, char *name, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LOCK_H */
