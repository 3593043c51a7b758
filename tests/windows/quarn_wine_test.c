/*
 * quarn.dll against kv17-sim under Wine: run by run_wine_test.sh, which has
 * mapped COM1 to the simulator's pseudo-terminal. When a step needs the
 * simulator to act, the program prints "need: <command>" and reads "done"
 * once the script has done it. Each check prints "ok: ..." or "FAIL: ...";
 * the exit status is the number of failures (at most 100).
 */
#include "quarn.h"
#include "wine_checks.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static double now_ms(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static void drain(void)
{
    while (READBYTE() >= 0) {
    }
}

/* The line's frame as a second handle sees it; Wine lets one in while the port is open. */
static int read_line(DCB *line)
{
    HANDLE handle =
        CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    line->DCBlength = sizeof *line;
    int read = GetCommState(handle, line);
    CloseHandle(handle);
    return read;
}

static int set_baud(DWORD baud)
{
    HANDLE handle =
        CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    DCB line = {.DCBlength = sizeof line};
    int set = GetCommState(handle, &line);
    line.BaudRate = baud;
    set = set && SetCommState(handle, &line);
    CloseHandle(handle);
    return set;
}

static void check_mapping(void)
{
    char device[300];
    int source = PORTDEVICE(7, device, (int16_t)sizeof device);
    check(source == 4 && strcmp(device, "\\\\.\\COM7") == 0,
          "an unmapped COM7 is \\\\.\\COM7 (source %d, \"%s\")", source, device);
    check(PORTDEVICE(12, device, (int16_t)sizeof device) == 4 &&
              strcmp(device, "\\\\.\\COM12") == 0,
          "COM12 is \\\\.\\COM12, through the device namespace");
    int saved = SETPORTDEVICE(3, "\\\\.\\COM1");
    source = PORTDEVICE(3, device, (int16_t)sizeof device);
    check(saved == 1 && source == 2 && strcmp(device, "\\\\.\\COM1") == 0,
          "SETPORTDEVICE maps COM3 in %%APPDATA%%\\quarn\\ports.conf (source %d, \"%s\")", source,
          device);
    int opened = OPENCOM("COM3:9600,N,8,1");
    check(opened == 1, "COM3 opens through its mapping to COM1");
    CLOSECOM();
    SetEnvironmentVariableW(L"QUARN_COM3", L"\\\\.\\COM1");
    source = PORTDEVICE(3, device, (int16_t)sizeof device);
    check(source == 1, "QUARN_COM3 comes before the mapping file (source %d)", source);
    SetEnvironmentVariableW(L"QUARN_COM3", NULL);
    check(SETPORTDEVICE(3, NULL) == 1 && PORTDEVICE(3, device, (int16_t)sizeof device) == 4,
          "SETPORTDEVICE removes the mapping again");
}

static void check_missing_port(void)
{
    int16_t opened = OPENCOM("COM200:9600,N,8,1");
    check(opened == 0 && strstr(LASTERROR(), "no such port") != NULL,
          "a missing port does not open: \"%s\"", LASTERROR());
    check(LINKSTATE() == 0 && PORTHANDLE() == -1 && READBYTE() == -1 && SENDBYTE(0x20) == 0,
          "with no port open: LINKSTATE 0, PORTHANDLE -1, READBYTE -1, SENDBYTE 0");
}

static void check_bytes(void)
{
    /* Idle reads wait about two character times; best of a few, as the machine is shared. */
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        double start = now_ms();
        int byte = READBYTE();
        double took = now_ms() - start;
        if (byte == -1 && took < best)
            best = took;
    }
    check(best < 50, "an idle READBYTE returns -1 after %.1f ms (best of 5)", best);

    int replies[4];
    for (int query = 0; query < 4; ++query) {
        int sent = SENDBYTE((int16_t)(0x20 + query));
        replies[query] = sent ? READBYTE() : -2;
    }
    check(replies[0] == 0x00 && replies[1] == 0x00 && replies[2] == 0x00 && replies[3] == 0x00,
          "the queries 0x20..0x23 are answered: %02x %02x %02x %02x (%s)", replies[0], replies[1],
          replies[2], replies[3], LASTERROR());

    /* A byte the module ignores: the reply wait of 100 ms runs out. Never
       shorter; the longest bound takes the best of three, on a shared machine. */
    double shortest = 1e9;
    int all_empty = 1;
    for (int i = 0; i < 3; ++i) {
        double start = now_ms();
        int byte = SENDBYTE(0x01) ? READBYTE() : -2;
        double took = now_ms() - start;
        all_empty = all_empty && byte == -1 && took >= 90;
        if (took < shortest)
            shortest = took;
    }
    check(all_empty && shortest < 1000,
          "an unanswered query: READBYTE gives -1 after %.0f ms (100 ms due; best of 3)", shortest);
}

/*
 * With nothing arriving, a wait on PORTHANDLE's event must block: Wine ends
 * a WaitCommEvent on a pseudo-terminal hundreds of times a second for
 * nothing, which would make the caller's wait-and-read loop spin. A few such
 * wake-ups are allowed before the library stops them.
 */
static void check_idle(void)
{
    drain();
    HANDLE arrival = (HANDLE)(intptr_t)PORTHANDLE();
    int wakes = 0;
    int bytes = 0;
    double start = now_ms();
    while (now_ms() - start < 1000) {
        if (WaitForSingleObject(arrival, 100) != WAIT_OBJECT_0)
            continue;
        ++wakes;
        for (; READBYTE() >= 0; ++bytes) {
        }
    }
    check(wakes <= 3 && bytes == 0,
          "an idle line: PORTHANDLE's event woke %d times in 1 s with nothing to read (%d bytes)",
          wakes, bytes);
}

static void check_arrival(void)
{
    drain();
    HANDLE arrival = (HANDLE)(intptr_t)PORTHANDLE();
    need("on 5");
    /* A wake-up with nothing to read is allowed (Wine's WaitCommEvent has them): read, wait again.
     */
    int byte = -1;
    int empty_wakes = 0;
    double start = now_ms();
    DWORD waited = WAIT_TIMEOUT;
    while (byte < 0 && now_ms() - start < 3000) {
        waited = WaitForSingleObject(arrival, 3000);
        if (waited != WAIT_OBJECT_0)
            break;
        byte = READBYTE();
        if (byte < 0)
            ++empty_wakes;
    }
    check(waited == WAIT_OBJECT_0 && byte == 0x85,
          "PORTHANDLE's event is signalled by the state report 0x%02x after %.0f ms (%d empty "
          "wake-ups)",
          byte, now_ms() - start, empty_wakes);
}

/* Applies a state report to the inputs; 0 for a byte that is none. */
static int apply_report(int byte, unsigned char inputs[30])
{
    int input = byte & 0x3F;
    if ((byte & 0xC0) == 0 || (byte & 0xC0) == 0xC0 || input < 1 || input > 30)
        return 0;
    inputs[input - 1] = (byte & 0x80) != 0;
    return 1;
}

/*
 * A line-rate flood of state reports, read as the program does (a wait on
 * PORTHANDLE's event, then READBYTE until -1): not one report may be lost
 * or changed, so the inputs they make agree with the module's own answer to
 * the queries afterwards.
 */
static void check_flood(void)
{
    unsigned char inputs[30] = {0};
    inputs[4] = 1; /* input 5, from check_arrival */
    HANDLE arrival = (HANDLE)(intptr_t)PORTHANDLE();
    int reports = 0;
    int strays = 0;
    need("flood on");
    double start = now_ms();
    double last_byte = start;
    int flooding = 1;
    while (now_ms() - last_byte < 500) {
        if (flooding && now_ms() - start > 3000) {
            need("flood off");
            flooding = 0;
        }
        if (WaitForSingleObject(arrival, 100) != WAIT_OBJECT_0)
            continue;
        for (int byte; (byte = READBYTE()) >= 0;) {
            last_byte = now_ms();
            if (apply_report(byte, inputs))
                ++reports;
            else
                ++strays;
        }
    }
    int agree = 1;
    int replies[4];
    for (int query = 0; query < 4; ++query) {
        replies[query] = SENDBYTE((int16_t)(0x20 + query)) ? READBYTE() : -2;
        for (int bit = 0; bit < 8 && query * 8 + bit < 30; ++bit)
            agree = agree && replies[query] >= 0 &&
                    ((replies[query] >> bit) & 1) == inputs[query * 8 + bit];
    }
    check(reports > 1000 && strays == 0 && agree,
          "a 3 s flood: %d reports read, %d other bytes; the inputs they made %s the module's "
          "(%02x %02x %02x %02x)",
          reports, strays, agree ? "agree with" : "DIFFER from", replies[0] & 0xFF,
          replies[1] & 0xFF, replies[2] & 0xFF, replies[3] & 0xFF);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    check_missing_port();
    check_mapping();

    check(set_baud(19200), "COM1's line is set to 19200 baud before the open");
    int16_t opened = OPENCOM("COM1:9600,N,8,1");
    check(opened == 1 && LINKSTATE() == 1 && LASTERROR()[0] == '\0',
          "COM1 opens on the simulator's terminal (%s)", LASTERROR());
    DCB line;
    if (read_line(&line))
        check(line.BaudRate == 9600 && line.ByteSize == 8 && line.Parity == NOPARITY &&
                  line.StopBits == ONESTOPBIT && !line.fOutxCtsFlow && !line.fOutX && !line.fInX,
              "the line is 9600 8N1 without flow control (%lu %u %u %u)",
              (unsigned long)line.BaudRate, line.ByteSize, line.Parity, line.StopBits);
    else
        printf("note: no second handle to COM1 while it is open; its frame is not read\n");

    check_bytes();
    check_idle();
    check_arrival();
    check_flood();

    check(CLOSECOM() == 1 && CLOSECOM() == 0 && PORTHANDLE() == -1 && LINKSTATE() == 0,
          "CLOSECOM closes once; then PORTHANDLE -1 and LINKSTATE 0");
    int line_read = read_line(&line);
    check(line_read && line.BaudRate == 19200,
          "the line's 19200 baud is put back at CLOSECOM (%lu)", (unsigned long)line.BaudRate);

    opened = OPENCOM("COM1:9600,N,8,1");
    check(opened == 1, "COM1 opens again");
    HANDLE arrival = (HANDLE)(intptr_t)PORTHANDLE();
    /* The watch as it is on an idle line, then the simulator's end. */
    check_idle();
    need("quit");
    double start = now_ms();
    DWORD woken = WaitForSingleObject(arrival, 3000);
    double woke = now_ms() - start;
    drain();
    while (LINKSTATE() == 1 && now_ms() - start < 3000)
        Sleep(10);
    double took = now_ms() - start;
    check(woken == WAIT_OBJECT_0, "the simulator's end signals PORTHANDLE's event (after %.0f ms)",
          woke);
    check(LINKSTATE() == -1 && took < 1000,
          "the simulator's end is found by LINKSTATE after %.0f ms: \"%s\"", took, LASTERROR());
    check(strstr(LASTERROR(), "disconnected") != NULL && READBYTE() == -1 && SENDBYTE(0x20) == 0 &&
              WaitForSingleObject(arrival, 0) == WAIT_OBJECT_0,
          "after the loss: READBYTE -1, SENDBYTE 0, PORTHANDLE's event stays signalled");
    check(CLOSECOM() == 1, "CLOSECOM closes the lost port");

    printf("%s\n", failures == 0 ? "all passed" : "some failed");
    return failures > 100 ? 100 : failures;
}
