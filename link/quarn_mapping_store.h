/*
 * Writing the user's port mapping file, the part that differs between
 * systems: where a write goes, the folders it needs, and replacing the file
 * whole. quarn_mapping_store.c is the POSIX part, quarn_mapping_store_win.c
 * the Windows part; quarn_mapping_write.c, which builds the new content, uses
 * either.
 */
#ifndef QUARN_MAPPING_STORE_H
#define QUARN_MAPPING_STORE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* How long a write waits for another program's write of the same file. */
enum { QUARN_STORE_LOCK_WAIT_MS = 5000 };

/*
 * The file a write to path goes to: path itself, or, where the system has
 * symbolic links and path is one, the file it leads to, so that the link
 * stays. Returns 0 or errno.
 */
int quarn_store_target(const char *path, char *target, size_t size);

/* Creates the folders of path that are missing, as private ones. Returns 0 or errno. */
int quarn_store_folders(const char *path);

/*
 * Takes the lock by which programs that change the file at path take turns,
 * so that none reads the file while another is replacing it and the later
 * write keeps the earlier one's change: an exclusive lock (flock on POSIX,
 * LockFileEx on Windows) of the file path.lock beside it, made when missing
 * and left in place. Waits up to QUARN_STORE_LOCK_WAIT_MS for another holder.
 * The lock goes with the process, so a program that ends holding it leaves
 * nothing stale. Returns 0 with the lock in *lock, EBUSY when another program
 * still holds it after the wait, or errno.
 */
int quarn_store_lock(const char *path, intptr_t *lock);

/* Gives up a lock that quarn_store_lock took. */
void quarn_store_unlock(intptr_t lock);

/*
 * Writes data to a new file beside path and puts it in path's place in one
 * step, so that a reader or a crash never sees half a file. Returns 0 or errno.
 */
int quarn_store_replace(const char *path, const char *data, size_t length, mode_t mode);

#endif /* QUARN_MAPPING_STORE_H */
