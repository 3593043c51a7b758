/*
 * QUARN: a small serial link library for one port at a time.
 *
 * Four routines with C linkage. They are meant to be called from one thread;
 * none of them keeps a pointer to its arguments.
 *
 * Ports are named COM1 to COM255 in a settings text such as "COM1:9600,N,8,1":
 * the port, a colon, then baud rate, parity letter (N, E or O), data bits (5 to
 * 8) and stop bits (1 or 2), separated by commas, with no blanks, signs or
 * leading zeros. The baud rate is one of 110, 150, 300, 600, 1200, 1800, 2400,
 * 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 and 921600. The
 * device of COMn is the path in the environment variable QUARN_COMn when that
 * is set, else /dev/ttyS<n-1>. Only terminal devices are opened.
 *
 * Nothing is printed except the one line that explains a failed OPENCOM.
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
 * unknown device, not a terminal, no permission, port busy, settings refused).
 * Settings are refused when the device does not keep them all; a pseudo-
 * terminal, for one, carries only 8 data bits without parity. On 0 nothing is
 * held and one line on standard error, starting "quarn: ", says which port
 * failed, on which device and why.
 */
int16_t OPENCOM(const char *settings);

/*
 * Closes the open port: releases the exclusive claim and discards output not
 * yet sent. Returns promptly even when the peer has stopped reading. In a
 * forked child it only closes the child's copy of the port, leaving the claim
 * and the output to the parent. Returns 1 when a port was closed (a lost link
 * included), 0 when none was open.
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

#ifdef __cplusplus
}
#endif

#endif /* QUARN_H */
