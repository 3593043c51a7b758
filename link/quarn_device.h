/*
 * The terminal device behind a QUARN port: finding it, opening it, claiming it
 * for this process alone, configuring the line, and letting it go. Used by the
 * four routines in quarn.c.
 */
#ifndef QUARN_DEVICE_H
#define QUARN_DEVICE_H

#include "quarn_settings.h"

/*
 * Opens the device of settings->port (QUARN_COMn, else /dev/ttyS<n-1>),
 * non-blocking, claims it exclusively and configures the line. Returns the
 * descriptor, or -1 after one line on standard error that says why; on -1
 * nothing is held.
 */
int quarn_device_open(const struct quarn_settings *settings);

/*
 * Closes a descriptor from quarn_device_open. With release, first drops
 * unsent output and the exclusive claim; a forked child that inherited the
 * descriptor passes 0, since the claim and the output are its parent's.
 */
void quarn_device_close(int fd, int release);

#endif /* QUARN_DEVICE_H */
