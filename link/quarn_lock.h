/*
 * UUCP lock files (LCK..<name>), the convention by which minicom, cu and other
 * serial programs keep out of each other's way, root included. Used by the
 * device code around the open of a port; the names are quarn_lock_name.h's.
 *
 * The lock folder is QUARN_LOCK_DIR when set, else /run/lock, else /var/lock.
 * A lock file found in the way keeps the port out unless it is shown to be
 * stale: one that this user cannot read, or that is no plain file, is held
 * whatever its age; a stale one that this user may not remove is held too.
 * The path's own name, which another device may share, keeps the port out
 * only while its live holder has this device open or cannot be looked at.
 */
#ifndef QUARN_LOCK_H
#define QUARN_LOCK_H

#include "quarn_lock_name.h"

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The lock files that this process created for one port. */
struct quarn_locks
{
    int count;
    /* The device the path led to when the files were taken, if it led to one. */
    int has_device;
    dev_t device;
    char files[QUARN_LOCK_MOST][PATH_MAX];
};

/*
 * Takes the lock files of the device at path. Stale ones (their process has
 * ended) are removed first. Returns 0 when the port may be opened: with the
 * files held, or without them where the lock folder does not allow them.
 * Returns EBUSY when a lock file keeps the port out, after writing into
 * refusal why, as "(<reason>): <details>", naming the file and, as it may
 * be, its process or its owner; then nothing is held.
 */
int quarn_lock_take(const char *path, struct quarn_locks *locks, char *refusal, size_t size);

/* Removes the lock files still held, leaving any that another process has taken over. */
void quarn_lock_release(struct quarn_locks *locks);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LOCK_H */
