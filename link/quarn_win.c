/* The routines of quarn.dll that carry the bytes, and the state of its one port (Windows). */
#include "quarn.h"

#include "quarn_device_win.h"
#include "quarn_export.h"
#include "quarn_report.h"
#include "quarn_settings.h"
#include "quarn_win_text.h"

#include <stdint.h>
#include <stdlib.h>

enum {
    /* How long READBYTE waits while the reply to a SENDBYTE is due, and at
       most how long SENDBYTE waits for room in a full output queue. */
    REPLY_WAIT_MS = 100,
    IDLE_WAIT_MIN_MS = 1,
    IDLE_WAIT_MAX_MS = REPLY_WAIT_MS,
};

/* The read timeout of the watch's one-byte read: the longest Windows keeps
   as "until the first byte" (about 49 days); after it the watch starts anew. */
#define WATCH_READ_WAIT_MS (MAXDWORD - 1)

static struct
{
    int open;
    struct quarn_device device;
    unsigned number; /* n of COMn */
    int lost;
    int reply_due;
    ULONGLONG reply_deadline; /* while reply_due: 100 ms after the SENDBYTE */
    DWORD idle_wait_ms;
    DWORD read_wait_ms; /* the read timeout the port has now; 0 before it is set */
    HANDLE io_done;     /* ends the overlapped reads and writes */
    /* The arrival watch: an overlapped WaitCommEvent for EV_RXCHAR whose
       manual-reset event PORTHANDLE hands out. A driver whose WaitCommEvent
       wakes with nothing to read (Wine on a pseudo-terminal, hundreds of
       times a second; some USB serial drivers) would make every wait a busy
       loop: from its first such wake on, the watch is instead an overlapped
       read of one byte, which ends only when a byte comes or the link is
       lost; READBYTE returns that byte first. */
    HANDLE arrival;
    OVERLAPPED arrival_wait;
    DWORD arrival_mask;
    int arrival_pending;
    int arrival_waits;         /* a WaitCommEvent has been started */
    int arrival_taken;         /* READBYTE returned a byte since it was */
    int arrival_reads;         /* the watch is a one-byte read */
    int arrival_held;          /* the watch's read took arrival_byte */
    unsigned char arrival_byte;
    unsigned char input[512];
    size_t next;
    size_t count;
} port;

/*
 * Marks the link lost and records why. The arrival event is set for good, so
 * that a caller waiting on it wakes and finds the loss.
 */
static void lose_link(DWORD error)
{
    if (port.lost)
        return;
    port.lost = 1;
    if (error == 0 || quarn_device_gone(error)) {
        quarn_record("COM%u on %s: the device was disconnected", port.number, port.device.shown);
    } else {
        char text[256];
        quarn_record("COM%u on %s: %s", port.number, port.device.shown,
                     quarn_win_error_text(error, text, sizeof text));
    }
    SetEvent(port.arrival);
}

/*
 * Takes a failed call's error as a loss, unless it is an aborted request on
 * a port that still answers: Windows aborts pending requests when the
 * device goes, but Wine, for one, also ends a pending WaitCommEvent so when
 * the port's settings change. Returns 1 when the link is lost.
 */
static int lost_by(DWORD error)
{
    DWORD errors = 0;
    COMSTAT status;
    if (error == ERROR_OPERATION_ABORTED && ClearCommError(port.device.handle, &errors, &status))
        return 0;
    lose_link(error);
    return 1;
}

static DWORD idle_wait_ms(const struct quarn_settings *settings)
{
    /* Two character times, rounded up to whole milliseconds. */
    unsigned long long wait =
        (2ULL * quarn_bits_per_character(settings) * 1000ULL + settings->baud - 1) / settings->baud;
    if (wait < IDLE_WAIT_MIN_MS)
        return IDLE_WAIT_MIN_MS;
    if (wait > IDLE_WAIT_MAX_MS)
        return IDLE_WAIT_MAX_MS;
    return (DWORD)wait;
}

/*
 * Sets the port's read timeout to wait_ms, so that a read returns at once
 * with what is queued, or with the first byte to arrive, or with nothing
 * after wait_ms. A write gives up after REPLY_WAIT_MS.
 */
static int set_read_wait(DWORD wait_ms)
{
    if (port.read_wait_ms == wait_ms)
        return 1;
    COMMTIMEOUTS timeouts = {
        .ReadIntervalTimeout = MAXDWORD,
        .ReadTotalTimeoutMultiplier = MAXDWORD,
        .ReadTotalTimeoutConstant = wait_ms,
        .WriteTotalTimeoutMultiplier = 0,
        .WriteTotalTimeoutConstant = REPLY_WAIT_MS,
    };
    if (!SetCommTimeouts(port.device.handle, &timeouts)) {
        /* Recording the loss makes other calls: the caller reads the error after. */
        DWORD error = GetLastError();
        lose_link(error);
        SetLastError(error);
        return 0;
    }
    port.read_wait_ms = wait_ms;
    return 1;
}

/* One overlapped read or write, waited for. Returns 0 with *done set, or the error. */
static DWORD transfer(int writing, void *data, DWORD size, DWORD wait_ms, DWORD *done)
{
    OVERLAPPED io = {.hEvent = port.io_done};
    *done = 0;
    ResetEvent(port.io_done);
    BOOL finished = writing ? WriteFile(port.device.handle, data, size, NULL, &io)
                            : ReadFile(port.device.handle, data, size, NULL, &io);
    if (!finished && GetLastError() != ERROR_IO_PENDING)
        return GetLastError();
    /* The port's timeouts end the request on Windows; Wine keeps an
       overlapped read waiting past them, so the wait is bounded here too. */
    int cancelled = 0;
    if (WaitForSingleObject(port.io_done, wait_ms) != WAIT_OBJECT_0) {
        CancelIoEx(port.device.handle, &io);
        cancelled = 1;
    }
    if (!GetOverlappedResult(port.device.handle, &io, done, TRUE)) {
        DWORD error = GetLastError();
        /* Cancelled by us when the wait ran out: what came is kept, the line is not lost. */
        return cancelled && error == ERROR_OPERATION_ABORTED ? 0 : error;
    }
    return 0;
}

/*
 * Takes the end of a finished arrival wait and clears the pending mark: a
 * loss, the byte that the watch's read took, or a WaitCommEvent that ended
 * with no event, after which the watch reads instead.
 */
static void collect_arrival(void)
{
    if (!port.arrival_pending)
        return;
    DWORD got = 0;
    if (GetOverlappedResult(port.device.handle, &port.arrival_wait, &got, FALSE)) {
        port.arrival_pending = 0;
        if (port.arrival_reads)
            port.arrival_held = got == 1;
        else if ((port.arrival_mask & EV_RXCHAR) == 0)
            port.arrival_reads = 1;
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        return;
    port.arrival_pending = 0;
    lost_by(error);
}

/*
 * Starts the watch's one-byte read. A byte already queued ends it at once,
 * which sets the event; so does a loss.
 */
static void read_arrival(void)
{
    if (!set_read_wait(WATCH_READ_WAIT_MS))
        return;
    port.arrival_wait = (OVERLAPPED){.hEvent = port.arrival};
    if (ReadFile(port.device.handle, &port.arrival_byte, 1, NULL, &port.arrival_wait) ||
        GetLastError() == ERROR_IO_PENDING)
        port.arrival_pending = 1;
    else
        lose_link(GetLastError());
}

/*
 * While the watch's read is pending no other read may start (it would queue
 * behind it): READBYTE waits up to wait_ms for the watch's byte instead, and
 * takes it as the first byte of its input. Returns 0 while the watch's read
 * is still pending, 1 when READBYTE may fill its input from the device.
 */
static int take_watched_byte(DWORD wait_ms)
{
    if (port.arrival_reads && port.arrival_pending) {
        WaitForSingleObject(port.arrival, wait_ms);
        collect_arrival();
        if (port.arrival_pending)
            return 0;
    }
    if (port.arrival_held) {
        port.arrival_held = 0;
        port.input[0] = port.arrival_byte;
        port.next = 0;
        port.count = 1;
    }
    return 1;
}

/*
 * Called when READBYTE has returned every byte: whether the WaitCommEvent
 * watch woke for nothing, and if so the watch reads from now on. Woken for
 * nothing is a wait that ended though no byte came for READBYTE since it
 * began (Wine ends it so, hundreds of times a second, with EV_RXCHAR or
 * none), or an event set while the wait goes on (Wine sets it so, and so
 * does this library for bytes that were queued when the wait began): left
 * as it is, every wait on the event would return at once.
 */
static void end_wake_for_nothing(void)
{
    if (port.arrival_reads || !port.arrival_waits)
        return;
    if (port.arrival_pending ? WaitForSingleObject(port.arrival, 0) != WAIT_OBJECT_0
                             : port.arrival_taken)
        return;
    if (port.arrival_pending) {
        DWORD ignored;
        CancelIoEx(port.device.handle, &port.arrival_wait);
        GetOverlappedResult(port.device.handle, &port.arrival_wait, &ignored, TRUE);
        port.arrival_pending = 0;
    }
    port.arrival_reads = 1;
}

/*
 * Starts a new arrival wait once the last one has ended, when READBYTE has
 * returned every byte. Bytes already queued raise no EV_RXCHAR, so the event
 * is set by hand for them.
 */
static void arm_arrival(void)
{
    collect_arrival();
    end_wake_for_nothing();
    if (port.arrival_reads && port.arrival_pending && !port.lost &&
        WaitForSingleObject(port.arrival, 0) == WAIT_OBJECT_0) {
        /* Set while the read goes on, by nothing: cleared, unless the read
           ended in between (its end sets the event again). */
        ResetEvent(port.arrival);
        collect_arrival();
        if (!port.arrival_pending || port.lost)
            SetEvent(port.arrival);
    }
    if (port.lost || port.arrival_pending || port.arrival_held)
        return;
    ResetEvent(port.arrival);
    if (port.arrival_reads) {
        read_arrival();
        return;
    }
    port.arrival_wait = (OVERLAPPED){.hEvent = port.arrival};
    port.arrival_mask = 0;
    port.arrival_waits = 1;
    port.arrival_taken = 0;
    if (WaitCommEvent(port.device.handle, &port.arrival_mask, &port.arrival_wait)) {
        if ((port.arrival_mask & EV_RXCHAR) == 0) {
            port.arrival_reads = 1;
            read_arrival();
            return;
        }
        SetEvent(port.arrival);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        port.arrival_pending = 1;
    } else {
        lose_link(GetLastError());
        return;
    }
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port.device.handle, &errors, &status))
        lose_link(GetLastError());
    else if (status.cbInQue > 0)
        SetEvent(port.arrival);
}

/* How many bytes the driver holds; 0 with the link lost when it cannot tell. */
static DWORD queued_bytes(void)
{
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port.device.handle, &errors, &status)) {
        lose_link(GetLastError());
        return 0;
    }
    return status.cbInQue;
}

/*
 * Reads what the device holds into the empty input buffer, waiting up to
 * wait_ms for a first byte when it holds none. A read never asks for more
 * than is queued, or for one byte when nothing is, so that it ends at once
 * or with that byte: a read of more would wait to fill its buffer where the
 * timeouts are not kept (Wine), and one cancelled midway can drop what it
 * had taken from the line.
 */
static void fill_input(DWORD wait_ms)
{
    /* What is taken in counts at once: bytes read before a loss are still returned. */
    port.next = 0;
    port.count = 0;
    if (!set_read_wait(wait_ms))
        return;
    DWORD got = 0;
    DWORD queued = queued_bytes();
    if (port.lost)
        return;
    if (queued == 0) {
        DWORD error = transfer(0, port.input, 1, wait_ms, &got);
        port.count = got;
        if ((error != 0 && lost_by(error)) || got == 0)
            return;
        queued = queued_bytes();
        if (port.lost)
            return;
    }
    DWORD room = (DWORD)sizeof port.input - got;
    DWORD more = queued < room ? queued : room;
    if (more > 0) {
        DWORD taken = 0;
        DWORD error = transfer(0, port.input + got, more, wait_ms, &taken);
        port.count = got + taken;
        if (error != 0)
            lost_by(error);
    }
}

static void close_at_exit(void)
{
    CLOSECOM();
}

QUARN_EXPORT int16_t OPENCOM(const char *settings)
{
    CLOSECOM();

    struct quarn_settings parsed;
    if (settings == NULL) {
        quarn_report("no settings text given (expected e.g. \"COM1:9600,N,8,1\")");
        return 0;
    }
    if (!quarn_parse_settings(settings, &parsed)) {
        char text[64];
        quarn_report("malformed settings text \"%s\" (expected e.g. \"COM1:9600,N,8,1\")",
                     quarn_printable(settings, text, sizeof text));
        return 0;
    }
    /* Each error is read right after the call that failed: any later call may change it. */
    DWORD error = 0;
    port.io_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (port.io_done == NULL)
        error = GetLastError();
    port.arrival = error == 0 ? CreateEventW(NULL, TRUE, FALSE, NULL) : NULL;
    if (error == 0 && port.arrival == NULL)
        error = GetLastError();
    if (error != 0) {
        char text[256];
        quarn_report("cannot open COM%u: %s", parsed.port,
                     quarn_win_error_text(error, text, sizeof text));
        if (port.io_done != NULL)
            CloseHandle(port.io_done);
        if (port.arrival != NULL)
            CloseHandle(port.arrival);
        return 0;
    }
    if (!quarn_device_open(&parsed, &port.device)) {
        CloseHandle(port.io_done);
        CloseHandle(port.arrival);
        return 0;
    }
    static int exit_handler;
    if (!exit_handler)
        exit_handler = atexit(close_at_exit) == 0;
    port.open = 1;
    port.number = parsed.port;
    port.lost = 0;
    port.reply_due = 0;
    port.idle_wait_ms = idle_wait_ms(&parsed);
    port.read_wait_ms = 0;
    port.next = 0;
    port.count = 0;
    port.arrival_pending = 0;
    port.arrival_waits = 0;
    port.arrival_reads = 0;
    port.arrival_held = 0;
    /* A port that cannot set its timeouts or watch arrivals is not usable. */
    if (!set_read_wait(port.idle_wait_ms) || !SetCommMask(port.device.handle, EV_RXCHAR)) {
        error = GetLastError();
        char text[256];
        CLOSECOM();
        quarn_report("cannot open COM%u: %s", parsed.port,
                     quarn_win_error_text(error, text, sizeof text));
        return 0;
    }
    quarn_clear_failure();
    arm_arrival();
    return 1;
}

QUARN_EXPORT int16_t CLOSECOM(void)
{
    if (!port.open)
        return 0;
    /* A mask of nothing ends a pending WaitCommEvent; the watch's read is cancelled. */
    SetCommMask(port.device.handle, 0);
    if (port.arrival_pending) {
        DWORD ignored;
        CancelIoEx(port.device.handle, &port.arrival_wait);
        GetOverlappedResult(port.device.handle, &port.arrival_wait, &ignored, TRUE);
    }
    quarn_device_close(&port.device);
    CloseHandle(port.io_done);
    CloseHandle(port.arrival);
    port.open = 0;
    port.lost = 0;
    port.reply_due = 0;
    port.count = 0;
    port.arrival_pending = 0;
    port.arrival_reads = 0;
    port.arrival_held = 0;
    return 1;
}

QUARN_EXPORT int16_t SENDBYTE(int16_t value)
{
    if (value < 0 || value > 255 || !port.open || port.lost)
        return 0;
    unsigned char byte = (unsigned char)value;
    DWORD sent = 0;
    DWORD error = transfer(1, &byte, 1, REPLY_WAIT_MS, &sent);
    if (error != 0 && lost_by(error))
        return 0;
    if (sent != 1)
        return 0; /* the output queue stayed full */
    port.reply_due = 1;
    port.reply_deadline = GetTickCount64() + REPLY_WAIT_MS;
    return 1;
}

QUARN_EXPORT int16_t READBYTE(void)
{
    if (!port.open)
        return -1;
    /* The reply wait runs from the SENDBYTE, so that a caller that reads only
       once bytes have arrived (PORTHANDLE) is never held up by it later. */
    DWORD wait_ms = port.idle_wait_ms;
    if (port.reply_due) {
        ULONGLONG now = GetTickCount64();
        if (port.reply_deadline > now && port.reply_deadline - now > wait_ms)
            wait_ms = (DWORD)(port.reply_deadline - now);
    }
    port.reply_due = 0;
    int may_fill = port.count != 0 || take_watched_byte(wait_ms);
    if (port.count == 0 && !port.lost && may_fill)
        fill_input(wait_ms);
    if (port.count == 0) {
        /* All taken: the next arrival is to be signalled. */
        arm_arrival();
        return -1;
    }
    --port.count;
    port.arrival_taken = 1;
    return port.input[port.next++];
}

QUARN_EXPORT int16_t LINKSTATE(void)
{
    if (!port.open)
        return 0;
    if (port.lost)
        return -1;
    /* No wait: what the driver says of the line now. A removed device fails these. */
    collect_arrival();
    DWORD errors = 0;
    COMSTAT status;
    DWORD modem = 0;
    if (!port.lost && !ClearCommError(port.device.handle, &errors, &status))
        lose_link(GetLastError());
    /* A line without modem lines (a pseudo-terminal under Wine) may not
       tell their status; only a device that is gone counts. */
    if (!port.lost && !GetCommModemStatus(port.device.handle, &modem) &&
        quarn_device_gone(GetLastError()))
        lose_link(GetLastError());
    return port.lost ? -1 : 1;
}

QUARN_EXPORT int PORTHANDLE(void)
{
    /* Windows's kernel handles hold 32 significant bits, so an int carries one. */
    return port.open ? (int)(intptr_t)port.arrival : -1;
}
