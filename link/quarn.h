/*
 * QUARN: a small serial link library for one port at a time.
 *
 * Four routines that carry the bytes (OPENCOM, CLOSECOM, SENDBYTE, READBYTE)
 * and four that tell about the port (LASTERROR, LINKSTATE, PORTDEVICE,
 * SETPORTDEVICE), all with C linkage. They are meant to be called from one
 * thread; none of them keeps a pointer to its arguments.
 *
 * Ports are named COM1 to COM255 in a settings text such as "COM1:9600,N,8,1":
 * the port, a colon, then baud rate, parity letter (N, E or O), data bits (5 to
 * 8) and stop bits (1 or 2), separated by commas, with no blanks, signs or
 * leading zeros. The baud rate is one of 110, 150, 300, 600, 1200, 1800, 2400,
 * 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 and 921600.
 *
 * The device of COMn is, first match wins:
 *   1. the path in the environment variable QUARN_COMn, when set and not empty;
 *   2. COMn's line in the user's port mapping file,
 *      ${XDG_CONFIG_HOME:-$HOME/.config}/quarn/ports.conf;
 *   3. COMn's line in the system's port mapping file, /etc/quarn/ports.conf
 *      (the file named by the environment variable QUARN_SYSTEM_CONFIG instead,
 *      when that is set and not empty; tests use it);
 *   4. /dev/ttyS<n-1>.
 * A mapping file holds one mapping a line, such as
 *   COM2 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
 * with blanks allowed around the "=" and at both ends of the line; "#" starts
 * a comment and blank lines are ignored. The first line for a port counts. A
 * malformed line is skipped. The files are read at each OPENCOM, so a changed
 * mapping applies at the next open.
 *
 * Only terminal devices are opened; /dev/ptmx and /dev/tty, under any name,
 * are refused, since neither is a serial line.
 *
 * While a port is open, it is held in three ways: a UUCP lock file, an
 * advisory lock (flock) and the terminal's exclusive mode (TIOCEXCL). The lock
 * file is LCK..<name> in the lock folder: /run/lock, or /var/lock where
 * /run/lock does not exist, or the folder named by the environment variable
 * QUARN_LOCK_DIR when that is set and not empty. <name> is, for a path under
 * /dev/, the rest of the path with each "/" turned into "_" (/dev/ttyUSB0 is
 * ttyUSB0, /dev/serial/by-id/usb-X is serial_by-id_usb-X), and for a path
 * elsewhere its base name; a symbolic link is locked under its own name and
 * under the name of the device it leads to. The file holds the PID as ten
 * characters and a newline, mode 0644, as minicom, cu and others expect. A
 * lock file whose process has ended is stale and removed. Where the lock
 * folder does not allow the file, the port is held without it.
 *
 * At CLOSECOM, and at the normal end of the process (exit, or a return from
 * main) for a port still open, the line's settings are put back as OPENCOM
 * found them and the lock files are removed.
 *
 * Nothing is printed except the one line that explains a failed OPENCOM and,
 * at OPENCOM, one line for each malformed line of a mapping file read then,
 * naming the file and the line's number. Every line starts with "quarn: ".
 */
#ifndef QUARN_H
#define QUARN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the port named by the settings text and configures it exactly as the
 * text says: raw 8-bit transparent line, receiver on, modem lines ignored, no
 * flow control. The port is claimed exclusively, so that no second program can
 * open it while it is held. Bytes received before the open are discarded.
 *
 * A port already open is closed first: at most one port is ever open.
 *
 * Returns 1 when the port is open, 0 when it is not (malformed or NULL text,
 * unknown device, not a terminal, /dev/ptmx or /dev/tty, no permission, port
 * busy, settings refused). A port is busy when another process holds its lock
 * file (the reason then names that process and its PID), its advisory lock or
 * its exclusive mode.
 * Settings are refused when the device does not keep them all; a pseudo-
 * terminal, for one, carries only 8 data bits without parity. On 0 nothing is
 * held, the line's settings are as they were, and one line on standard error,
 * starting "quarn: ", says which port failed, on which device and why;
 * LASTERROR then gives the same words.
 */
int16_t OPENCOM(const char *settings);

/*
 * Closes the open port: discards output not yet sent, puts the line's
 * settings back as OPENCOM found them, releases the exclusive claim and
 * removes the lock files. Returns promptly even when the peer has stopped
 * reading. In a forked child it only closes the child's copy of the port,
 * leaving the claim, the lock files, the settings and the output to the
 * parent; so does the end of a forked child. Returns 1 when a port was closed
 * (a lost link included), 0 when none was open.
 */
int16_t CLOSECOM(void);

/*
 * Sends one byte, value 0 to 255. Waits only briefly when the output queue is
 * full. Returns 1 when the byte was queued, 0 when it was not (no port open,
 * link lost, value out of range).
 *
 * After a successful SENDBYTE a reply is due: the next READBYTE that finds
 * nothing waits up to 100 ms for one.
 */
int16_t SENDBYTE(int16_t value);

/*
 * Returns the oldest received byte not yet returned, 0 to 255, or -1 when none
 * arrives within the read wait. The read wait is 100 ms while a reply to a
 * SENDBYTE is due (for the first READBYTE after it only), else two character
 * times at the port's baud rate, at least 1 ms and at most 100 ms (about 2 ms
 * at 9600 baud). Bytes that arrive between calls are kept for later calls.
 *
 * Returns -1 at once when no port is open, and once the link is lost (device
 * gone, peer closed) until the port is closed or opened again; bytes that the
 * library had already taken in before the loss are still returned first.
 */
int16_t READBYTE(void);

/* ---- The port's state and its device ---------------------------------- */

/*
 * The reason for the last failure, as one line of text:
 * - after an OPENCOM that returned 0, the same words as its line on standard
 *   error without the "quarn: " prefix (port, device, reason and hint);
 * - after the link was lost, "COMn on <device>: the device was disconnected"
 *   (a hang-up, an end of file or an I/O error: an adapter pulled out, a peer
 *   that closed) or, for any other error, what the system said;
 * - after a SETPORTDEVICE that returned 0, why the mapping was not saved.
 * Empty before any failure and once a port opens; CLOSECOM leaves it as it
 * is. Never NULL. The text stays valid until the next call into the library.
 */
const char *LASTERROR(void);

/*
 * The state of the link: 0 when no port is open, 1 when a port is open and
 * live, -1 when a port is open but the link is lost (device gone, hang-up,
 * peer closed); -1 stays until CLOSECOM or the next OPENCOM. Cheap enough to
 * call on every timer tick: it looks at the line without waiting and reads
 * nothing. A loss that it finds is also what READBYTE and SENDBYTE then see.
 */
int16_t LINKSTATE(void);

/*
 * Writes into buffer, NUL-terminated, the device that COM<port> (1 to 255)
 * resolves to now, reading the mapping files as OPENCOM would (but printing
 * nothing). Returns where it came from: 1 the environment (QUARN_COMn), 2 the
 * user's mapping file, 3 the system's, 4 the default /dev/ttyS<port-1>.
 * Returns 0, leaving buffer as it was, for a port out of range, a NULL
 * buffer, or a size that cannot hold the path and its NUL.
 */
int16_t PORTDEVICE(int16_t port, char *buffer, int16_t size);

/*
 * Maps COM<port> (1 to 255) to device in the user's mapping file: writes the
 * line "COM<port> = <device>" in place of the port's first line, or at the
 * end, and removes any further lines of the port; for a NULL or empty device,
 * removes the port's lines. Every other line, comments and malformed lines
 * included, stays as it was. The folder and the file are created when needed
 * (folders mode 0700, the file 0644; an existing file keeps its mode). The
 * file is replaced whole, through a temporary file in the same folder and a
 * rename, so that a reader or a crash never sees half a file. The mapping
 * applies from the next OPENCOM; the environment still comes first.
 *
 * Returns 1 when the file holds the mapping (or none is left to remove), 0
 * when it does not: a port out of range, a device that would not read back
 * as written (one holding "#" or a line break, or blanks at its ends), no
 * home folder, or a file or folder that cannot be written. On 0 the file is
 * as it was and LASTERROR says why.
 */
int16_t SETPORTDEVICE(int16_t port, const char *device);

/*
 * The open port's file descriptor, for waiting until bytes arrive (poll,
 * select, an event loop's notifier) and for nothing else: reading, writing,
 * closing or configuring it would take bytes from the library or break the
 * port. -1 while no port is open. The descriptor stays valid until CLOSECOM
 * or the next OPENCOM.
 */
int PORTHANDLE(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_H */
