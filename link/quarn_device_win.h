/*
 * The COM port behind a QUARN port on Windows: finding it, opening it (Windows
 * gives a COM port to one program at a time), configuring the line, and
 * letting it go with the line put back as it was found. Used by the routines
 * in quarn_win.c.
 */
#ifndef QUARN_DEVICE_WIN_H
#define QUARN_DEVICE_WIN_H

#include "quarn_settings.h"

#include <windows.h>

struct quarn_device
{
    HANDLE handle; /* opened for overlapped I/O */
    DCB found;     /* the line's settings before the open */
    COMMTIMEOUTS found_timeouts;
    char shown[160]; /* the device's path as messages show it */
};

/*
 * Opens the device of settings->port and configures the line. Returns 1 with
 * *device filled, or 0 after one line on standard error that says why; on 0
 * nothing is held and the line is as it was.
 */
int quarn_device_open(const struct quarn_settings *settings, struct quarn_device *device);

/* Drops unsent output, puts the line's settings back and closes the device. */
void quarn_device_close(struct quarn_device *device);

/* Whether an error of a call on an open port means that the device is gone. */
int quarn_device_gone(DWORD error);

#endif /* QUARN_DEVICE_WIN_H */
