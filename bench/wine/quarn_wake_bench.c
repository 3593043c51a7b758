/*
 * quarn.dll's arrival watch under Wine, without Qt: waits on PORTHANDLE's
 * event and reads with READBYTE until -1, as kv17.exe does, against kv17-sim
 * on COM1 (quarn-wake.sh sets that up). Two phases:
 *   idle   no byte comes for IDLE_S seconds: the process's CPU time and the
 *          wake-ups (with nothing to read) in that time;
 *   flood  the simulator sends reports at the line rate for FLOOD_S seconds:
 *          each byte with its arrival stamp (the wall clock when READBYTE
 *          returned it, in ns) into stamps.txt, and the CPU time.
 * When it needs the script to act it prints "need: <command>" and reads
 * "done" (the script also takes the wineserver's CPU time at each). Usage: quarn_wake_bench.exe IDLE_S FLOOD_S
 */
#include "quarn.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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

/* The wall clock in ns since 1970 (Wine: CLOCK_REALTIME). */
static long long wall_ns(void)
{
    FILETIME time;
    GetSystemTimePreciseAsFileTime(&time);
    long long ticks = (long long)(((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

/* The process's user and kernel time so far, in ms. */
static double cpu_ms(void)
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    unsigned long long k = ((unsigned long long)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    unsigned long long u = ((unsigned long long)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (double)(k + u) / 10000.0;
}

static void need(const char *command)
{
    printf("need: %s\n", command);
    char line[64];
    if (fgets(line, sizeof line, stdin) == NULL || strncmp(line, "done", 4) != 0) {
        printf("FAIL: the script did not do \"%s\"\n", command);
        exit(1);
    }
}

struct phase {
    long wakes;
    long empty_wakes;
    long bytes;
};

/* Waits and reads for seconds; each byte's stamp goes to out when given. */
static struct phase watch(HANDLE arrival, double seconds, FILE *out)
{
    struct phase counts = {0, 0, 0};
    double end = now_ms() + seconds * 1000.0;
    while (now_ms() < end) {
        DWORD left = (DWORD)(end - now_ms()) + 1;
        if (WaitForSingleObject(arrival, left) != WAIT_OBJECT_0)
            continue;
        ++counts.wakes;
        long before = counts.bytes;
        for (int byte; (byte = READBYTE()) >= 0;) {
            long long stamp = wall_ns();
            ++counts.bytes;
            if (out != NULL)
                fprintf(out, "%lld 0x%02x\n", stamp, byte);
        }
        if (counts.bytes == before)
            ++counts.empty_wakes;
        if (LINKSTATE() != 1) {
            printf("FAIL: the link was lost: %s\n", LASTERROR());
            exit(1);
        }
    }
    return counts;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    double idle_s = argc > 1 ? atof(argv[1]) : 10.0;
    double flood_s = argc > 2 ? atof(argv[2]) : 5.0;
    if (OPENCOM("COM1:9600,N,8,1") != 1) {
        printf("FAIL: COM1 does not open: %s\n", LASTERROR());
        return 1;
    }
    HANDLE arrival = (HANDLE)(intptr_t)PORTHANDLE();
    while (READBYTE() >= 0) {
    }

    need("idle start");
    double cpu = cpu_ms();
    double start = now_ms();
    struct phase idle = watch(arrival, idle_s, NULL);
    double took = now_ms() - start;
    double used = cpu_ms() - cpu;
    printf("idle: %.0f ms CPU in %.1f s (%.2f %% of a core), %ld wake-ups (%ld with nothing "
           "to read), %ld bytes\n",
           used, took / 1000.0, 100.0 * used / took, idle.wakes, idle.empty_wakes, idle.bytes);

    FILE *out = fopen("stamps.txt", "w");
    if (out == NULL) {
        printf("FAIL: cannot write stamps.txt\n");
        return 1;
    }
    need("flood on");
    cpu = cpu_ms();
    start = now_ms();
    struct phase flood = watch(arrival, flood_s, out);
    took = now_ms() - start;
    used = cpu_ms() - cpu;
    need("flood off");
    struct phase rest = watch(arrival, 1.0, out);
    fclose(out);
    printf("flood: %.0f ms CPU in %.1f s (%.2f %% of a core), %ld wake-ups (%ld with nothing "
           "to read), %ld bytes (+%ld after)\n",
           used, took / 1000.0, 100.0 * used / took, flood.wakes, flood.empty_wakes, flood.bytes,
           rest.bytes);
    CLOSECOM();
    need("quit");
    return 0;
}
