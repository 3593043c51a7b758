/*
 * QUARN: a small serial link library for one port at a time.
 *
 * Four routines that carry the bytes (OPENCOM, CLOSECOM, SENDBYTE, READBYTE)
 * and five that tell about the port (LASTERROR, LINKSTATE, PORTHANDLE,
 * PORTDEVICE, SETPORTDEVICE), all with C linkage. They are meant to be called
 * from one thread; none of them keeps a pointer to its arguments.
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
 * are refused, since neither is a serial line, and so is a terminal that is a
 * session's controlling terminal (a shell's, a getty's), as the kernel tells
 * in /proc, since a port's bytes would go into that session. What the device
 * is, is judged on what was opened, not on the path.
 *
 * While a port is open, it is held in three ways: a UUCP lock file, an
 * advisory lock (flock) and the terminal's exclusive mode (TIOCEXCL). The lock
 * file is LCK..<name> in the lock folder: /run/lock, or /var/lock where
 * /run/lock does not exist, or the folder named by the environment variable
 * QUARN_LOCK_DIR when that is set and not empty. <name> is the name of the
 * device that the path leads to, symbolic links followed, so that two devices
 * never share a lock file and one device has the same one by every path: its
 * name in /dev/ with each "/" turned into "_", as minicom, cu and others name
 * it (/dev/ttyUSB0 and every link to it lock as ttyUSB0, /dev/pts/3 as
 * pts_3), or, for a device that has no name in /dev/ (a node made elsewhere),
 * <major>.<minor> of its numbers. The name in /dev/ is the kernel's name for
 * the device when /dev/ holds it under that name, else the path with its links
 * followed. A path in /dev/ that is another name of the device (a link such as
 * /dev/serial/by-id/usb-X) is locked under its own name as well
 * (serial_by-id_usb-X), since programs lock the name they are given; a
 * symbolic link elsewhere is locked under its base name as well, as minicom
 * given it locks it (/srv/a/port as port). Two devices may share such a name
 * (/srv/a/port and /srv/b/port): a lock file of the path's own name whose
 * holder lives but does not have this device open (as its /proc/PID/fd shows)
 * is another device's and does not keep the port out, nor is it taken; where
 * that cannot be seen (another user's process, no /proc), or while the file
 * is under 5 seconds old (minicom takes the lock before it opens the
 * device), it keeps the port out. A path that leads to no character device takes no lock file;
 * its open fails. The device opened is checked to be the one locked; a path
 * that led elsewhere meanwhile is locked and opened again.
 *
 * The file holds the PID as ten characters and a newline, mode 0644, as
 * minicom, cu and others expect; it is written whole into a temporary file
 * beside it (LTMP.*) and linked into place, so that it is never seen empty.
 * A lock file in the way keeps the port out unless it is shown to be stale: a
 * file whose process has ended is stale, and one without a PID counts as
 * another program's that is still writing it until it is 5 seconds old, and
 * as stale after. A stale file is removed and replaced; one that this user
 * may not remove (another user's, in a sticky folder) keeps the port out. A
 * lock file that this user cannot read (another user's, mode 0600), or that is
 * no plain file (a folder, a symbolic link), keeps the port out whatever its
 * age, since nothing shows it stale. The reason then names the file, its
 * owner, and who may remove it. Of two openers that find the same stale file
 * at once, one takes the port and the other is told it is busy. Where the lock
 * folder does not allow the file (it cannot be written), the port is held
 * without it; a file there that is live, or cannot be read, still keeps it
 * out.
 *
 * At CLOSECOM, and at the normal end of the process (exit, or a return from
 * main) for a port still open, the line's settings are put back as OPENCOM
 * found them and the lock files are removed.
 *
 * A mapping file is read only when it is a plain file, and only its first
 * 64 KiB; it is opened without waiting, so that a FIFO or a device at its path
 * holds nothing up.
 *
 * On Windows (quarn.dll) the same routines keep the same contract, with
 * Windows's terms where the system differs:
 *   - The device of COMn is QUARN_COMn when set and not empty, else COMn's
 *     line in the user's mapping file %APPDATA%\quarn\ports.conf (the same
 *     format, e.g. "COM2 = \\.\COM7"), else \\.\COMn, so that COM10 to
 *     COM255 work too. There is no system mapping file (PORTDEVICE never
 *     returns 3), and paths are UTF-8.
 *   - Windows gives a COM port to one program at a time: there are no lock
 *     files, and a port that another program has open is refused with
 *     "in use by another program" (Windows says "access denied" for it).
 *     The reasons of a failed OPENCOM are "no such port", "in use by another
 *     program", "the device was removed", "not a serial port", refused
 *     settings, or Windows's own words for anything else.
 *   - READBYTE's waits are kept through COMMTIMEOUTS and the library's own
 *     bound on each read; the line is put back (DCB and timeouts) at CLOSECOM.
 *   - LINKSTATE asks the driver (ClearCommError, GetCommModemStatus) and sees
 *     the errors that a COM port gives once its USB adapter is pulled out.
 *   - PORTHANDLE gives a Windows event handle (see there).
 *
 * Nothing is printed except the one line that explains a failed OPENCOM and,
 * at OPENCOM, what is wrong with a mapping file read then: one line for each
 * of its first five malformed lines, naming the file and the line's number,
 * and one for the count of the others; one line for a file longer than
 * 64 KiB, whose rest is ignored; one line for a folder or other non-file at a
 * mapping file's path, or a file that cannot be read. Every line starts with
 * "quarn: ".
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
 * unknown device, not a terminal, /dev/ptmx or /dev/tty, a session's
 * terminal, no permission, port busy, settings refused). A port is busy when
 * another process holds its lock file (the reason then names that process and
 * its PID), when a lock file that cannot be read or may not be removed is in
 * the way (the reason names the file, its owner and who may remove it), or
 * when another process holds its advisory lock or its exclusive mode. A session's terminal is
 * refused naming the session's leader and its PID.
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
 * nothing waits for one until 100 ms have passed since the SENDBYTE.
 */
int16_t SENDBYTE(int16_t value);

/*
 * Returns the oldest received byte not yet returned, 0 to 255, or -1 when none
 * arrives within the read wait. While a reply to a SENDBYTE is due (for the
 * first READBYTE after it only), the read wait lasts until 100 ms after that
 * SENDBYTE; otherwise, and at least, it is two character times at the port's
 * baud rate, at least 1 ms and at most 100 ms (about 2 ms at 9600 baud). Bytes that arrive between calls are kept for later calls.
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
 * The open port's file descriptor, for waiting until bytes arrive (poll,
 * select, epoll, a QSocketNotifier), or -1 when no port is open. It is the
 * library's own: the caller must not read from it, write to it, close it or
 * change its flags, settings or locks, or the library's view of the port and
 * of its input goes wrong. It stays the same while the port is open (a lost
 * link included) and is invalid from the next CLOSECOM or OPENCOM on; after
 * either, ask again.
 *
 * Readiness for reading means that READBYTE has a byte to return, or that the
 * link is lost (LINKSTATE then returns -1). A lost link stays ready for good,
 * so stop waiting on the descriptor once LINKSTATE says so. Bytes that
 * READBYTE has already taken in from the device are not signalled again:
 * call READBYTE until it returns -1 before waiting.
 *
 * On Windows it is instead a manual-reset event HANDLE, cast to int (Windows
 * keeps kernel handles within 32 bits; get it back with
 * (HANDLE)(intptr_t)PORTHANDLE()), for WaitForSingleObject or a
 * QWinEventNotifier; -1 when no port is open. It is signalled when bytes
 * arrive (an overlapped WaitCommEvent for EV_RXCHAR; on a driver whose
 * WaitCommEvent wakes with nothing to read, as Wine's does on a
 * pseudo-terminal, an overlapped read of the next byte, which READBYTE then
 * returns first) or the link is lost, and READBYTE resets it once it has
 * returned every byte (its -1), so the same rules hold: read until -1, then
 * wait. A signal with nothing to read may happen, a few at a port's start;
 * READBYTE then returns -1 and the wait goes on.
 * The caller must not close, set or reset it.
 */
int PORTHANDLE(void);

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
 * Maps COM<port> (1 to 255) to device in the user's mapping file. Only the
 * port's first line changes: the device in it is replaced, and whatever else
 * the line holds (blanks, a trailing comment, its line end) stays. Without a
 * line for the port, "COM<port> = <device>" is added at the end, with the
 * line ends the file uses (CRLF in a CRLF file). For a NULL or empty device,
 * the port's first line is removed. Every other line, further lines of the
 * same port, comments and malformed lines included, stays as it was (a
 * further line of the port then counts, as it would by hand). The folder and
 * the file are created when needed (folders mode 0700, the file 0644; an
 * existing file keeps its mode). The file is replaced whole, through a
 * temporary file in the same folder and a rename, so that a reader or a
 * crash never sees half a file; where the mapping file is a symbolic link,
 * the file it leads to is the one replaced, and the link stays. Programs
 * that change the file take turns: the file is read, changed and replaced
 * under an exclusive lock (flock; LockFileEx on Windows) of the file
 * <mapping file>.lock beside it, which stays, waiting up to 5 seconds for
 * another program's change, so that two programs mapping ports at once both
 * keep theirs. The mapping applies from the next OPENCOM; the environment still comes first. Nothing
 * here tries whether the device opens.
 *
 * Returns 1 when the file holds the mapping (or none is left to remove), 0
 * when it does not: a port out of range, a device path of 4096 characters or
 * more, a device that would not read back as written (one holding "#" or a
 * line break, or blanks at its ends), no home folder, a mapping file that is
 * not a plain file or is longer than 64 KiB, a lock that another program
 * still holds after the wait, or a file or folder that cannot be written. On 0 the file is as it was and LASTERROR says why.
 */
int16_t SETPORTDEVICE(int16_t port, const char *device);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_H */
