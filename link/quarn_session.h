/*
 * Whether a terminal is some session's controlling terminal (a shell's, a
 * getty's), found through what the kernel tells of each process in /proc.
 * Used by the device code, which never takes such a terminal for a port.
 */
#ifndef QUARN_SESSION_H
#define QUARN_SESSION_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Returns 1 when the terminal device (its st_rdev) is the controlling
 * terminal of a process, writing "<name>, PID <pid>" of the session's leader
 * (or of the first such process, when the leader is not to be seen) into who;
 * 0 when no process that this user may see has it.
 */
int quarn_terminal_in_use(dev_t terminal, char *who, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_SESSION_H */
