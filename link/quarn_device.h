/*
 * The terminal device behind a QUARN port: finding it, taking its lock files,
 * opening it, claiming it for this process alone, configuring the line, and
 * letting it go with the line put back as it was found. Used by the routines
 * in quarn.c.
 */
#ifndef QUARN_DEVICE_H
#define QUARN_DEVICE_H

#include "quarn_lock.h"
#include "quarn_settings.h"

#include <termios.h>

struct quarn_device
{
    int fd;
    struct termios found; /* the line's settings before the open */
    struct quarn_locks locks;
    char shown[160]; /* the device's path as messages show it */
};

/*
 * Opens the device of settings->port (see quarn_mapping.h), non-blocking,
 * after taking its lock files, claims it exclusively and configures the
 * line. Returns 1 with *device filled, or 0 after one line on standard error
 * that says why; on 0 nothing is held and the line is as it was.
 */
int quarn_device_open(const struct quarn_settings *settings, struct quarn_device *device);

/*
 * Closes a device from quarn_device_open. With release, first drops unsent
 * output, puts the line's settings back, lets the exclusive claim go and
 * removes the lock files; a forked child that inherited the descriptor
 * passes 0, since all of these are its parent's.
 */
void quarn_device_close(struct quarn_device *device, int release);

#endif /* QUARN_DEVICE_H */
