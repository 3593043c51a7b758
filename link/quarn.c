/* The routines of libquarn.so that carry the bytes, and the state of its one port (POSIX). */
#define _GNU_SOURCE
#include "quarn.h"

#include "quarn_device.h"
#include "quarn_export.h"
#include "quarn_mapping.h"
#include "quarn_report.h"
#include "quarn_settings.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum {
    /* How long READBYTE waits while the reply to a SENDBYTE is due, and at
       most how long SENDBYTE waits for room in a full output queue. */
    REPLY_WAIT_NS = 100 * 1000 * 1000,
    /* Bounds of the idle read wait, otherwise two character times. */
    IDLE_WAIT_MIN_NS = 1000 * 1000,
    IDLE_WAIT_MAX_NS = REPLY_WAIT_NS,
};

static struct
{
    int fd; /* -1 while no port is open */
    struct quarn_device device;
    unsigned number; /* n of COMn */
    pid_t owner;
    int lost;
    int reply_due;
    struct timespec reply_deadline; /* while reply_due: 100 ms after the SENDBYTE */
    long idle_wait_ns;
    /* Bytes read from the device but not yet returned, oldest at next. */
    unsigned char input[512];
    size_t next;
    size_t count;
} port = {.fd = -1};

/*
 * Marks the link lost and records why: error is the errno of the failed call,
 * or 0 for a hang-up or an end of file. A hang-up, an I/O error and the like
 * are what an unplugged adapter or a closed peer leaves.
 */
static void lose_link(int error)
{
    port.lost = 1;
    if (error == 0 || error == EIO || error == ENXIO || error == ENODEV || error == EPIPE)
        quarn_record("COM%u on %s: the device was disconnected", port.number, port.device.shown);
    else
        quarn_record("COM%u on %s: %s", port.number, port.device.shown, strerror(error));
}

static long idle_wait_ns(const struct quarn_settings *settings)
{
    long long wait =
        2LL * quarn_bits_per_character(settings) * 1000000000LL / (long long)settings->baud;
    if (wait < IDLE_WAIT_MIN_NS)
        return IDLE_WAIT_MIN_NS;
    if (wait > IDLE_WAIT_MAX_NS)
        return IDLE_WAIT_MAX_NS;
    return (long)wait;
}

static struct timespec deadline_after(long ns)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += ns;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    return deadline;
}

/*
 * Waits until the port is ready for events or the deadline passes. Returns 1
 * when ready, 2 when ready but hung up (input may still be pending), 0 on
 * timeout, and -1 (marking the link lost) when the device cannot become ready.
 */
static int wait_for(short events, const struct timespec *deadline)
{
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec left = {deadline->tv_sec - now.tv_sec, deadline->tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            left.tv_sec -= 1;
        }
        if (left.tv_sec < 0)
            return 0;

        struct pollfd poller = {.fd = port.fd, .events = events};
        int ready = ppoll(&poller, 1, &left, NULL);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return 0;
        if (ready < 0 || (poller.revents & events) == 0 || (poller.revents & POLLNVAL) != 0) {
            lose_link(ready < 0 ? errno : 0);
            return -1;
        }
        return (poller.revents & (POLLHUP | POLLERR)) != 0 ? 2 : 1;
    }
}

/* Reads what the device holds into the empty input buffer, waiting up to wait_ns. */
static void fill_input(long wait_ns)
{
    struct timespec deadline = deadline_after(wait_ns);
    int hung_up = 0;
    for (;;) {
        ssize_t got = read(port.fd, port.input, sizeof port.input);
        if (got > 0) {
            port.next = 0;
            port.count = (size_t)got;
            return;
        }
        if (got < 0 && errno == EINTR)
            continue;
        /* A hung-up terminal reads as end of file; a vanished one gives EIO. */
        if (got == 0 || errno != EAGAIN || hung_up) {
            lose_link(got == 0 || errno == EAGAIN ? 0 : errno);
            return;
        }
        int ready = wait_for(POLLIN, &deadline);
        if (ready <= 0)
            return;
        hung_up = ready == 2;
    }
}

/* At exit in a forked child, CLOSECOM leaves the line and the locks to the parent. */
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
    if (!quarn_device_open(&parsed, &port.device))
        return 0;

    /* The line is put back and the lock files go at a normal exit as well. */
    static int exit_handler;
    if (!exit_handler)
        exit_handler = atexit(close_at_exit) == 0;
    quarn_clear_failure();
    port.fd = port.device.fd;
    port.number = parsed.port;
    port.owner = getpid();
    port.lost = 0;
    port.reply_due = 0;
    port.idle_wait_ns = idle_wait_ns(&parsed);
    port.next = 0;
    port.count = 0;
    return 1;
}

QUARN_EXPORT int16_t CLOSECOM(void)
{
    if (port.fd < 0)
        return 0;
    quarn_device_close(&port.device, port.owner == getpid());
    port.fd = -1;
    port.lost = 0;
    port.reply_due = 0;
    port.count = 0;
    return 1;
}

QUARN_EXPORT int16_t SENDBYTE(int16_t value)
{
    if (value < 0 || value > 255 || port.fd < 0 || port.lost)
        return 0;
    unsigned char byte = (unsigned char)value;
    struct timespec deadline = deadline_after(REPLY_WAIT_NS);
    for (;;) {
        ssize_t sent = write(port.fd, &byte, 1);
        if (sent == 1) {
            port.reply_due = 1;
            port.reply_deadline = deadline_after(REPLY_WAIT_NS);
            return 1;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN) {
            lose_link(errno);
            return 0;
        }
        int ready = wait_for(POLLOUT, &deadline);
        if (ready == 2)
            lose_link(0);
        if (ready != 1)
            return 0;
    }
}

QUARN_EXPORT int16_t READBYTE(void)
{
    if (port.fd < 0)
        return -1;
    /* The reply wait runs from the SENDBYTE, so that a caller that reads only
       once bytes have arrived (PORTHANDLE) is never held up by it later. */
    long wait_ns = port.idle_wait_ns;
    if (port.reply_due) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = (port.reply_deadline.tv_sec - now.tv_sec) * 1000000000L +
                    (port.reply_deadline.tv_nsec - now.tv_nsec);
        if (left > wait_ns)
            wait_ns = left;
    }
    port.reply_due = 0;
    /* Bytes read before the link was lost are still handed out. */
    if (port.count == 0 && !port.lost)
        fill_input(wait_ns);
    if (port.count == 0)
        return -1;
    --port.count;
    return port.input[port.next++];
}

QUARN_EXPORT int16_t LINKSTATE(void)
{
    if (port.fd < 0)
        return 0;
    if (port.lost)
        return -1;
    /* No wait: only what the line already says. */
    struct pollfd poller = {.fd = port.fd, .events = 0};
    int ready;
    do
        ready = poll(&poller, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        lose_link(errno);
    else if ((poller.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        lose_link(0);
    return port.lost ? -1 : 1;
}

QUARN_EXPORT int PORTHANDLE(void)
{
    return port.fd;
}
