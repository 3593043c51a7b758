/*
 * quarn_win.c's paths that only a failing device takes, under Wine against
 * kv17-sim (run by run_wine_test.sh before quarn_wine_test.exe, with COM1
 * mapped to the simulator's terminal): the library is linked in whole, with
 * the port calls of comm_faults.h failing when a check asks them to.
 *   - A byte read before the link is found lost is still returned.
 *   - OPENCOM's failure names the error of the call that failed, though
 *     later calls change the last error.
 * And where the folders of a mapping file begin to be made: past the root
 * of a drive or of a share (a redirected %APPDATA%), which cannot be made;
 * and two processes (this program again, with --map N) mapping their own
 * port at once through the mapping file's lock both keep every change.
 * Prints "need: <command>" and reads "done" as quarn_wine_test does; each
 * check prints "ok: ..." or "FAIL: ..."; the exit status is the number of
 * failures.
 */
#include "quarn.h"
#include "quarn_win_text.h"
#include "wine_checks.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* The scripted faults. */
static HANDLE seen_port = INVALID_HANDLE_VALUE;
/* ClearCommError: after this many more calls pass, the next shows an empty
   queue and every one after fails as an unplugged device; -1 for none. */
static int queue_fault_after = -1;
static int queue_calls;
/* SetCommTimeouts fails with this error; 0 for none. */
static DWORD timeouts_error;
/* SetEvent, when it succeeds, leaves this as the last error; 0 for none. */
static DWORD event_leaves_error;

BOOL fault_ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status)
{
    seen_port = handle;
    if (queue_fault_after < 0)
        return ClearCommError(handle, errors, status);
    int call = queue_calls++;
    if (call < queue_fault_after)
        return ClearCommError(handle, errors, status);
    if (call == queue_fault_after) {
        BOOL done = ClearCommError(handle, errors, status);
        status->cbInQue = 0;
        return done;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL fault_SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts)
{
    if (timeouts_error != 0) {
        SetLastError(timeouts_error);
        return FALSE;
    }
    return SetCommTimeouts(handle, timeouts);
}

BOOL fault_SetEvent(HANDLE event)
{
    BOOL done = SetEvent(event);
    if (done && event_leaves_error != 0)
        SetLastError(event_leaves_error);
    return done;
}

static DWORD queued(void)
{
    DWORD errors = 0;
    COMSTAT status;
    return ClearCommError(seen_port, &errors, &status) ? status.cbInQue : 0;
}

/* The report arrives while the driver's queue looked empty; the read takes
   it, and the next look finds the device gone. */
static void check_byte_before_loss(void)
{
    check(OPENCOM("COM1:9600,N,8,1") == 1, "COM1 opens (%s)", LASTERROR());
    while (READBYTE() >= 0) {
    }
    need("on 5");
    DWORD start = GetTickCount();
    while (queued() == 0 && GetTickCount() - start < 3000)
        Sleep(1);
    check(queued() == 1, "the report is queued");
    queue_fault_after = 0;
    queue_calls = 0;
    int first = READBYTE();
    int second = READBYTE();
    queue_fault_after = -1;
    check(first == 0x85 && second == -1 && LINKSTATE() == -1,
          "the report read before the loss is returned (0x%02x), then -1 (%d), the link lost (%s)",
          first, second, LASTERROR());
    CLOSECOM();
    /* The module as quarn_wine_test.exe expects it; the report goes at its open. */
    need("off 5");
}

static void check_open_failure_names_its_error(void)
{
    char expected[256];
    quarn_win_error_text(ERROR_INVALID_PARAMETER, expected, sizeof expected);
    timeouts_error = ERROR_INVALID_PARAMETER;
    event_leaves_error = ERROR_IO_PENDING;
    int opened = OPENCOM("COM1:9600,N,8,1");
    timeouts_error = 0;
    event_leaves_error = 0;
    check(opened == 0 && strstr(LASTERROR(), "cannot open COM1: ") != NULL &&
              strstr(LASTERROR(), expected) != NULL,
          "a port whose timeouts cannot be set does not open, and the text names why: \"%s\"",
          LASTERROR());
    check(OPENCOM("COM1:9600,N,8,1") == 1 && CLOSECOM() == 1, "COM1 opens again afterwards (%s)",
          LASTERROR());
}

static void check_path_roots(void)
{
    static const struct
    {
        const wchar_t *path;
        const wchar_t *folders; /* what is left to make */
    } rows[] = {
        {L"C:\\Users\\me\\AppData\\Roaming\\quarn\\ports.conf",
         L"Users\\me\\AppData\\Roaming\\quarn\\ports.conf"},
        {L"\\\\server\\share\\me\\AppData\\quarn\\ports.conf", L"me\\AppData\\quarn\\ports.conf"},
        {L"//server/share/quarn/ports.conf", L"quarn/ports.conf"},
        {L"\\\\?\\C:\\quarn\\ports.conf", L"quarn\\ports.conf"},
        {L"\\\\?\\UNC\\server\\share\\quarn\\ports.conf", L"quarn\\ports.conf"},
        {L"\\quarn\\ports.conf", L"quarn\\ports.conf"},
        {L"quarn\\ports.conf", L"quarn\\ports.conf"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const wchar_t *left = rows[i].path + quarn_win_root_length(rows[i].path);
        check(wcscmp(left, rows[i].folders) == 0, "the folders of %ls begin at %ls", rows[i].path,
              left);
    }
}

enum { MAP_ROUNDS = 50 };

/* With --map N: maps COM<N> to a new device each round, and counts the rounds
   that found its last change gone. The exit status is that count, or 100
   when a change was refused. */
static int map_rounds(int16_t number)
{
    int lost = 0;
    char device[64];
    char mapped[256];
    for (int round = 0; round < MAP_ROUNDS; ++round) {
        if (round > 0 &&
            (PORTDEVICE(number, mapped, sizeof mapped) != 2 || strcmp(mapped, device) != 0))
            ++lost;
        snprintf(device, sizeof device, "\\\\.\\COM%d%d", number, round);
        if (SETPORTDEVICE(number, device) != 1)
            return 100;
    }
    return lost;
}

static void check_two_mappers(void)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    PROCESS_INFORMATION started[2];
    int running = 0;
    for (int i = 0; i < 2; ++i) {
        wchar_t line[MAX_PATH + 32];
        swprintf(line, sizeof line / sizeof line[0], L"\"%ls\" --map %d", self, 5 + i);
        STARTUPINFOW startup = {.cb = sizeof startup};
        if (CreateProcessW(self, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started[i]))
            ++running;
    }
    check(running == 2, "two mapping processes start");
    DWORD statuses[2] = {101, 101};
    for (int i = 0; i < running; ++i) {
        WaitForSingleObject(started[i].hProcess, 60000);
        GetExitCodeProcess(started[i].hProcess, &statuses[i]);
        CloseHandle(started[i].hProcess);
        CloseHandle(started[i].hThread);
    }
    char five[256] = "";
    char six[256] = "";
    PORTDEVICE(5, five, sizeof five);
    PORTDEVICE(6, six, sizeof six);
    check(statuses[0] == 0 && statuses[1] == 0 && strcmp(five, "\\\\.\\COM549") == 0 &&
              strcmp(six, "\\\\.\\COM649") == 0,
          "two processes mapping COM5 and COM6 at once keep every change (lost %lu and %lu; "
          "%s, %s)",
          (unsigned long)statuses[0], (unsigned long)statuses[1], five, six);
    SETPORTDEVICE(5, NULL);
    SETPORTDEVICE(6, NULL);
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--map") == 0)
        return map_rounds((int16_t)atoi(argv[2]));
    setvbuf(stdout, NULL, _IONBF, 0);
    check_path_roots();
    check_two_mappers();
    check_byte_before_loss();
    check_open_failure_names_its_error();
    printf("%s\n", failures == 0 ? "all passed" : "some failed");
    return failures > 100 ? 100 : failures;
}
